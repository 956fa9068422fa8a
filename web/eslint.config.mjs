// ESLint over the page's scripts: the recommended rules, for ES modules
// in a browser page. The one script that is not a module, the compiled
// module's (with its WebAssembly), defines the names pcmmodule.js takes.
import js from "@eslint/js";
import globals from "globals";

export default [
  js.configs.recommended,
  {
    files: ["*.js"],
    languageOptions: {ecmaVersion: 2022, sourceType: "module", globals: globals.browser},
    // Recommended from ESLint 10 on, which needs a newer Node.js than
    // Debian's.
    rules: {"no-useless-assignment": "error"},
  },
  {
    files: ["pcmmodule.js"],
    languageOptions: {
      globals: Object.fromEntries(["createPcmModule", "kPcmWebAssembly", "createPcmModuleSimd",
                                   "kPcmWebAssemblySimd"].map((name) => [name, "readonly"])),
    },
  },
];
