// The real BrenvikConnector.exe of the windows build under Wine with the demo agent, its page in
// headless Chromium behind the fake web engine: prints the path of a screenshot of that page.
// Run by `scripts/run --exe` on a virtual display, in the Wine prefix of scripts/wine-gui-env.

import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { REPO_ROOT } from '../../tests/page/harness.mjs';
import { EXIT_LIMIT, startChromium, startProduct } from '../../tests/exe/product.mjs';
import { demoSystem, waitForFirstState } from './demo.mjs';

const chromium = await startChromium();
let product;
try {
  product = await startProduct(chromium, demoSystem());
  await waitForFirstState(product.page);
  const folder = join(REPO_ROOT, 'build', 'preview');
  mkdirSync(folder, { recursive: true });
  const file = join(folder, 'exe.png');
  await product.page.screenshot({ path: file });
  // Closed as a user closes it, through the page's own title bar.
  await product.page.locator('.window-controls .close').click();
  await Promise.race([product.exited, new Promise((resolve) => setTimeout(resolve, EXIT_LIMIT))]);
  console.log(file);
} finally {
  await product?.stop();
  await chromium.close();
}
