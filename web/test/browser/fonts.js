// The two font set-ups the page meets: the machine's fonts with Inter, which the
// stylesheet names first (scripts/setup installs it), and the same fonts with
// Inter hidden from fontconfig, so that the next family of the stack applies.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll } from 'vitest';

const HIDE_INTER = `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="no">/etc/fonts/fonts.conf</include>
  <selectfont>
    <rejectfont>
      <pattern><patelt name="family"><string>Inter</string></patelt></pattern>
    </rejectfont>
  </selectfont>
</fontconfig>
`;

// Each set-up: the browser environment and the family that draws the page's text.
export function fontSetups() {
  const folder = mkdtempSync(join(tmpdir(), 'quenwick-fonts-'));
  const config = join(folder, 'fonts.conf');
  writeFileSync(config, HIDE_INTER);
  afterAll(() => rmSync(folder, { recursive: true, force: true }));
  return [
    { name: 'Inter', env: undefined, family: 'Inter' },
    { name: 'the fallback font', env: { FONTCONFIG_FILE: config }, family: 'DejaVu Sans' },
  ];
}

// The families Chromium actually drew the text of the first match of selector with.
export async function drawnFamilies(page, selector) {
  const session = await page.context().newCDPSession(page);
  try {
    await session.send('DOM.enable');
    await session.send('CSS.enable');
    const { root } = await session.send('DOM.getDocument');
    const { nodeId } = await session.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    const { fonts } = await session.send('CSS.getPlatformFontsForNode', { nodeId });
    return fonts.map((font) => font.familyName);
  } finally {
    await session.detach();
  }
}
