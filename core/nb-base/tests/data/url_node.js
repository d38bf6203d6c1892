// Reads a JSON array of inputs (a text, or a pair of a text and its base) from the file named on
// the command line and prints, for each, the serialisation by the WHATWG URL implementation built
// into Node, or null on failure.
'use strict';
const fs = require('fs');
const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = inputs.map((input) => {
  try {
    return Array.isArray(input) ? new URL(input[0], input[1]).href : new URL(input).href;
  } catch (e) {
    return null;
  }
});
process.stdout.write(JSON.stringify(out));
