// The page as the product embeds it: assembled from its shell, page/dashboard.html, and the
// parts the shell names, by the build's own rule (cmake/assemble_page.cmake), so that the
// tests load exactly the document that the executable carries. Assembled once per process,
// into a folder of its own, since test files run side by side.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

export const PAGE_SHELL = join(REPO_ROOT, 'page', 'dashboard.html');
export const PAGE_ASSEMBLER = join(REPO_ROOT, 'cmake', 'assemble_page.cmake');

let assembled = null;

// The path of the assembled document. CMake is taken from PATH, or from BRENVIK_CMAKE.
export function assembledPage() {
  if (assembled) return assembled;
  const folder = mkdtempSync(join(tmpdir(), 'brenvik-page-'));
  process.on('exit', () => rmSync(folder, { recursive: true, force: true }));
  const output = join(folder, 'dashboard.html');
  const cmake = process.env.BRENVIK_CMAKE || 'cmake';
  try {
    execFileSync(cmake, [`-DSHELL=${PAGE_SHELL}`, `-DOUTPUT=${output}`, '-P', PAGE_ASSEMBLER],
      { stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (error) {
    const said = error.stderr ? String(error.stderr).trim() : error.message;
    throw new Error(`the page could not be assembled with ${cmake}: ${said}`);
  }
  assembled = output;
  return assembled;
}
