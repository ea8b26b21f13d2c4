// A second reference reader for RAR archives, run by the tests:
//   node unrar_reference.js list ARCHIVE [PASSWORD]          one line per entry: name, size, crc, d|f
//   node unrar_reference.js extract ARCHIVE DEST [PASSWORD]  writes the entries below DEST
// Exit status 2 carries the reader's error text on stderr.
const path = require('path');
const unrar = require(path.join(__dirname, '../../scripts/npm/node_modules/node-unrar-js'));

async function main() {
  const [command, archive, third, fourth] = process.argv.slice(2);
  if (command === 'list') {
    const extractor = await unrar.createExtractorFromFile({ filepath: archive, password: third });
    for (const h of extractor.getFileList().fileHeaders) {
      const crc = (h.crc >>> 0).toString(16).padStart(8, '0');
      console.log(`${h.name}\t${h.unpSize}\t${crc}\t${h.flags.directory ? 'd' : 'f'}`);
    }
  } else if (command === 'extract') {
    const extractor = await unrar.createExtractorFromFile({ filepath: archive, targetPath: third, password: fourth });
    // The files generator does the work as it is walked.
    for (const f of extractor.extract().files) void f;
  } else {
    throw new Error('usage: unrar_reference.js list|extract ARCHIVE ...');
  }
}

main().catch((e) => {
  process.stderr.write(`${e && e.reason ? e.reason : ''} ${e && e.message ? e.message : e}\n`);
  process.exit(2);
});
