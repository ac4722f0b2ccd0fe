// The paint profile runs as a test of its own (it uses the page tests' harness),
// never with npm test.
import base from '../vite.config.js';

export default { ...base, test: { ...base.test, include: ['tools/paint-profile.js'], reporters: ['default'] } };
