// ESLint over the page's scripts: the recommended rules, and the globals of
// a browser page whose classic scripts join.py puts one after another in
// one page, each part defining one name that the parts after it use.
import js from "@eslint/js";
import globals from "globals";

// Each part, the name it defines, and the names of the parts before it
// that it uses.
const parts = [
  ["zipwriter.js", "createZipWriter", []],
  ["blobreads.js", "blobReads", []],
  ["pcmmodule.js", "pcmModule", ["blobReads", "createPcmModule", "kPcmWebAssembly", "createPcmModuleSimd",
                                 "kPcmWebAssemblySimd"]],
  ["bankindex.js", "bankIndex", ["pcmModule"]],
  ["soundreader.js", "soundReader", ["pcmModule"]],
  ["soundworkers.js", "soundWorkers", ["pcmModule", "soundReader"]],
  ["decodeworkers.js", "decodeWorkers", ["pcmModule"]],
  ["replacements.js", "makeReplacements", ["pcmModule", "soundWorkers"]],
  ["bankfiles.js", "makeBankFiles", ["pcmModule", "createZipWriter", "decodeWorkers"]],
  ["newbank.js", "makeNewBankWriter", ["pcmModule"]],
  ["pcmtools.js", "pcmtools", ["pcmModule", "bankIndex", "soundReader", "makeReplacements",
                               "makeBankFiles", "makeNewBankWriter"]],
  ["statusbar.js", "statusBar", ["pcmtools"]],
  ["keptwork.js", "keptWork", []],
  ["app.js", "", ["pcmtools", "statusBar", "keptWork"]],
];

export default [
  js.configs.recommended,
  {
    files: ["*.js"],
    languageOptions: {ecmaVersion: 2022, sourceType: "script", globals: globals.browser},
    // Recommended from ESLint 10 on, which needs a newer Node.js than
    // Debian's.
    rules: {"no-useless-assignment": "error"},
  },
  ...parts.map(([file, defines, uses]) => ({
    files: [file],
    languageOptions: {globals: Object.fromEntries(uses.map((name) => [name, "readonly"]))},
    rules: defines ? {"no-unused-vars": ["error", {varsIgnorePattern: `^${defines}$`}]} : {},
  })),
];
