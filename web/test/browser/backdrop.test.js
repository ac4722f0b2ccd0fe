// The columns' background and the right column's sheen are drawn in parts, each
// only where it shows, so the web view paints them cheaply. Painted that way they
// must give the picture the plain forms give, drawn over the whole box, at every
// window size: the glows' squares follow the window.
import { describe, expect, test } from 'vitest';
import { overlayStylesheet, resizeWindow, useLauncherPages } from './harness.js';
import { launcherState } from './fixtures.js';

const open = useLauncherPages();

// The plain forms: each layer over the whole box.
const WHOLE_BOX_LAYERS = `
  .shell {
    background:
      radial-gradient(circle at 68% 19%, rgba(244, 190, 83, 0.22), transparent 24%),
      radial-gradient(circle at 9% 92%, rgba(69, 184, 172, 0.17), transparent 26%),
      linear-gradient(125deg, #101820, #17333a 42%, #4d311f) !important;
  }
  .hero-panel::before {
    background:
      linear-gradient(90deg, rgba(255, 255, 255, 0.045), transparent 35%),
      repeating-linear-gradient(135deg, rgba(255, 255, 255, 0.035) 0 1px, transparent 1px 15px) !important;
  }
`;

// The start size, the smallest size, a large window and a tall narrow one.
const SIZES = [
  { width: 1220, height: 820 },
  { width: 1100, height: 760 },
  { width: 1920, height: 1080 },
  { width: 1100, height: 1200 },
];

// Where a glow's square is cut to whole pixels, blending may round a channel
// one step the other way; a misplaced glow is off by more.
const LARGEST_STEP = 1;

// Largest difference of one channel between two pictures of the same size, and
// where it is, read in a blank page of the same browser.
async function largestDifference(context, first, second) {
  const page = await context.newPage();
  try {
    return await page.evaluate(
      async ([a, b]) => {
        const pixels = async (base64) => {
          const image = new Image();
          image.src = `data:image/png;base64,${base64}`;
          await image.decode();
          const canvas = new OffscreenCanvas(image.width, image.height);
          const context2d = canvas.getContext('2d');
          context2d.drawImage(image, 0, 0);
          return { width: image.width, data: context2d.getImageData(0, 0, image.width, image.height).data };
        };
        const [left, right] = await Promise.all([pixels(a), pixels(b)]);
        let largest = { step: 0, x: 0, y: 0 };
        for (let index = 0; index < left.data.length; index += 1) {
          const step = Math.abs(left.data[index] - right.data[index]);
          if (step > largest.step) {
            const pixel = Math.floor(index / 4);
            largest = { step, x: pixel % left.width, y: Math.floor(pixel / left.width) };
          }
        }
        return largest;
      },
      [first.toString('base64'), second.toString('base64')],
    );
  } finally {
    await page.close();
  }
}

describe('the background drawn in parts', () => {
  test.each(SIZES)('is the picture of the whole-box layers at $width by $height', async (size) => {
    const launcher = await open({
      load_launcher_state: { value: launcherState() },
      fetch_manifest: { error: 'сервер недоступен' },
    });
    const { page } = launcher;
    await resizeWindow(page, size);
    await overlayStylesheet(page, '');
    const drawnInParts = await page.screenshot();
    await overlayStylesheet(page, WHOLE_BOX_LAYERS);
    const wholeBox = await page.screenshot();
    const largest = await largestDifference(page.context(), drawnInParts, wholeBox);
    expect(largest.step, `at ${largest.x}, ${largest.y}`).toBeLessThanOrEqual(LARGEST_STEP);
  });
});
