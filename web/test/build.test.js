// The built page as the shell embeds it: four assets with content-hashed names,
// the logo in the picture format the window needs, and the program icon.
import { readdirSync, readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';

const dist = new URL('../dist/', import.meta.url);
const read = (path) => readFileSync(new URL(path, dist));

function jpegFacts(bytes) {
  const facts = { soi: bytes[0] === 0xff && bytes[1] === 0xd8 };
  let offset = 2;
  while (offset + 4 <= bytes.length && bytes[offset] === 0xff) {
    const marker = bytes[offset + 1];
    const length = bytes.readUInt16BE(offset + 2);
    const segment = bytes.subarray(offset + 4, offset + 2 + length);
    if (marker === 0xe0 && segment.subarray(0, 5).toString('latin1') === 'JFIF\0') {
      facts.jfif = { units: segment[7], x: segment.readUInt16BE(8), y: segment.readUInt16BE(10) };
    }
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      facts.frame = {
        baseline: marker === 0xc0,
        height: segment.readUInt16BE(1),
        width: segment.readUInt16BE(3),
        components: segment[5],
      };
      break;
    }
    offset += 2 + length;
  }
  return facts;
}

describe('the built page', () => {
  test('is index.html and three hashed assets, referred to by absolute paths', () => {
    // Ordered by kind, not by name: the content hashes decide the name order.
    const kind = (name) => ['.css', '.js', '.jpg'].findIndex((extension) => name.endsWith(extension));
    const assets = readdirSync(new URL('assets/', dist)).sort((a, b) => kind(a) - kind(b));
    expect(readdirSync(dist).sort()).toEqual(['assets', 'index.html']);
    expect(assets).toHaveLength(3);
    expect(assets[0]).toMatch(/^index-[\w-]{8}\.css$/);
    expect(assets[1]).toMatch(/^index-[\w-]{8}\.js$/);
    expect(assets[2]).toMatch(/^launcher-logo-[\w-]{8}\.jpg$/);
    const html = read('index.html').toString();
    expect(html).toContain(`<script type="module" crossorigin src="/assets/${assets[1]}"></script>`);
    expect(html).toContain(`<link rel="stylesheet" crossorigin href="/assets/${assets[0]}">`);
    expect(html).toMatch(/<style nonce="[^"]+">/);
    expect(read(`assets/${assets[1]}`).toString()).toContain(`/assets/${assets[2]}`);
  });

  test('holds no code that the policy would refuse', () => {
    const script = readdirSync(new URL('assets/', dist)).find((name) => name.endsWith('.js'));
    const code = read(`assets/${script}`).toString();
    expect(code).not.toMatch(
      /\beval\(|new Function\(|XMLHttpRequest|WebSocket|localStorage|sessionStorage|indexedDB|setInterval\(|setTimeout\(/,
    );
    const html = read('index.html').toString();
    expect(html.match(/<script/g)).toHaveLength(1);
  });

  // At the size the logo ring shows it, so the first paint neither decodes nor scales a larger one.
  test('the logo is a 98 by 98 baseline JPEG with JFIF at 96 dpi and three components', () => {
    const logo = readdirSync(new URL('assets/', dist)).find((name) => name.endsWith('.jpg'));
    expect(jpegFacts(read(`assets/${logo}`))).toEqual({
      soi: true,
      jfif: { units: 1, x: 96, y: 96 },
      frame: { baseline: true, width: 98, height: 98, components: 3 },
    });
  });

  test('the program icon has a 16 by 16 entry', () => {
    const icon = readFileSync(new URL('../../icons/icon.ico', import.meta.url));
    expect(icon.readUInt16LE(0)).toBe(0);
    expect(icon.readUInt16LE(2)).toBe(1);
    const entries = Array.from({ length: icon.readUInt16LE(4) }, (_, index) => {
      const at = 6 + index * 16;
      return `${icon[at] || 256}x${icon[at + 1] || 256}`;
    });
    expect(entries).toContain('16x16');
  });
});
