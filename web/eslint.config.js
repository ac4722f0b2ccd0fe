// ESLint's recommended rules for the page (browser), its tests and tools (Node; the browser
// tests also run functions in the page), and the script the shell injects into the page.
// Patterns are relative to the repository: npm run lint runs ESLint there with this file.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['web/dist/'] },
  js.configs.recommended,
  // Leaving a field out by destructuring it away is how the tests compare the rest.
  { rules: { 'no-unused-vars': ['error', { ignoreRestSiblings: true }] } },
  { files: ['web/src/**/*.js', 'src/shell/window/bridge_init.js'], languageOptions: { globals: globals.browser } },
  { files: ['web/test/**/*.js'], languageOptions: { globals: { ...globals.node, ...globals.browser } } },
  { files: ['web/tools/**/*.js', 'web/*.config.js'], languageOptions: { globals: globals.node } },
  // The paint profile also runs functions in the page.
  { files: ['web/tools/paint-profile.js'], languageOptions: { globals: { ...globals.node, ...globals.browser } } },
];
