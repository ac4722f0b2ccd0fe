// What the launcher screen costs to paint, by drawing command: Chromium records
// the screen's paint as Skia commands, replays each layer's record many times and
// reports the time of every command; the fastest replay of each counts, which
// moves little with the machine's load. The web view paints with the same Skia on
// the CPU, so the shares carry over, not the absolute times.
//
//   npm run profile-paint                       # the screen as built (npm run build first)
//   PROFILE_CSS='.shell{background:#101820}' npm run profile-paint   # with a layer replaced
//   PROFILE_SIZE=1100x760 npm run profile-paint
import { test } from 'vitest';
import {
  launchBrowser,
  openLauncher,
  overlayStylesheet,
  resizeWindow,
  startPageServer,
} from '../test/browser/harness.js';
import { launcherState } from '../test/browser/fixtures.js';

const REPLAYS = 40;
const SHOWN = 12;

function requestedSize() {
  const [width, height] = (process.env.PROFILE_SIZE ?? '1220x820').split('x').map(Number);
  return { width, height };
}

async function layersOf(page) {
  const session = await page.context().newCDPSession(page);
  let layers = [];
  session.on('LayerTree.layerTreeDidChange', (event) => {
    if (event.layers) layers = event.layers;
  });
  await session.send('LayerTree.enable');
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await page.waitForTimeout(300);
  return { session, layers: layers.filter((layer) => layer.drawsContent) };
}

// The fastest replay of each command of one layer, in milliseconds, with the command.
async function commandTimes(session, layer) {
  let snapshotId;
  try {
    ({ snapshotId } = await session.send('LayerTree.makeSnapshot', { layerId: layer.layerId }));
  } catch {
    return []; // a layer that draws nothing after all
  }
  const { timings } = await session.send('LayerTree.profileSnapshot', { snapshotId, minRepeatCount: REPLAYS });
  const { commandLog } = await session.send('LayerTree.snapshotCommandLog', { snapshotId });
  await session.send('LayerTree.releaseSnapshot', { snapshotId });
  return timings[0].map((_, index) => ({
    ms: Math.min(...timings.map((replay) => replay[index])) * 1000,
    command: commandLog[index] ?? { method: '?' },
  }));
}

function describeCommand({ method, params }) {
  const rect = params?.rect;
  const where = rect ? ` ${Math.round(rect.right - rect.left)}x${Math.round(rect.bottom - rect.top)}` : '';
  const shaded = params?.paint?.shader ? ' shaded' : '';
  return `${method}${shaded}${where}`;
}

test('paint profile of the launcher screen', { timeout: 120000 }, async () => {
  const server = await startPageServer();
  const browser = await launchBrowser();
  try {
    const launcher = await openLauncher(browser, server, {
      answers: { load_launcher_state: { value: launcherState() }, fetch_manifest: { error: 'no manifest' } },
    });
    await resizeWindow(launcher.page, requestedSize());
    if (process.env.PROFILE_CSS) await overlayStylesheet(launcher.page, process.env.PROFILE_CSS);
    const { session, layers } = await layersOf(launcher.page);
    const times = [];
    // One layer after the other: replays side by side would slow each other.
    for (const layer of layers) times.push(...(await commandTimes(session, layer)));
    const total = times.reduce((sum, { ms }) => sum + ms, 0);
    const lines = times
      .sort((a, b) => b.ms - a.ms)
      .slice(0, SHOWN)
      .map(({ ms, command }) => `${ms.toFixed(2).padStart(7)} ms  ${describeCommand(command)}`);
    console.log(
      [`whole paint ${total.toFixed(2)} ms over ${times.length} commands; dearest first:`, ...lines].join('\n'),
    );
  } finally {
    await browser.close();
    await server.close();
  }
});
