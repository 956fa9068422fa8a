// ESLint over the page's scripts: the recommended rules, and the globals of
// a browser page whose classic scripts join.py puts one after another in
// one page, each defining one name that the next ones use.
import js from "@eslint/js";
import globals from "globals";

const defines = (name) => ({"no-unused-vars": ["error", {varsIgnorePattern: `^${name}$`}]});

export default [
  js.configs.recommended,
  {
    files: ["*.js"],
    languageOptions: {ecmaVersion: 2022, sourceType: "script", globals: globals.browser},
    // Recommended from ESLint 10 on, which needs a newer Node.js than
    // Debian's.
    rules: {"no-useless-assignment": "error"},
  },
  {files: ["zipwriter.js"], rules: defines("createZipWriter")},
  {
    files: ["pcmtools.js"],
    languageOptions: {
      globals: {
        createZipWriter: "readonly",  // zipwriter.js
        createPcmModule: "readonly",  // the compiled module's script
        kPcmWebAssembly: "readonly",  // its WebAssembly, which join.py appends
      },
    },
    rules: defines("pcmtools"),
  },
  {files: ["app.js"], languageOptions: {globals: {pcmtools: "readonly"}}},
];
