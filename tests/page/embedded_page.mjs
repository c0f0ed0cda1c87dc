// Compares the page that the manager embeds (written out by the program named first) with the
// document that the page tests load, assembled from the source by the same rule; exits 1 and
// says where they part when they differ. Run by ctest: node embedded_page.mjs <print_embedded_page>
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { assembledPage } from './assembled_page.mjs';

const [printer] = process.argv.slice(2);
const embedded = execFileSync(printer, { maxBuffer: 64 * 1024 * 1024 });
const loaded = readFileSync(assembledPage());
if (embedded.equals(loaded)) {
  console.log(`the embedded page is the assembled document (${loaded.length} bytes)`);
} else {
  let at = 0;
  while (at < embedded.length && at < loaded.length && embedded[at] === loaded[at]) at += 1;
  const around = (bytes) => JSON.stringify(bytes.subarray(Math.max(0, at - 40), at + 40).toString('utf8'));
  console.error(`the embedded page (${embedded.length} bytes) differs from the assembled document `
    + `(${loaded.length} bytes) from byte ${at}:\n  embedded: ${around(embedded)}\n  assembled: ${around(loaded)}`);
  process.exitCode = 1;
}
