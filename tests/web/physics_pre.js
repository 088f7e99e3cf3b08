// node: planck from the web build's scripts, as the page loads it.
globalThis.planck = require(require("path").join(__dirname, "planck.js"));
