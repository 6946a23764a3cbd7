// Reads the pixels of an X window dump (the format `xwd` writes) far enough to tell a drawn window
// from a blank one.

const k_header_fields = 25;

/** How often each colour (0xRRGGBB) occurs in a ZPixmap dump of 24 or 32 bits per pixel. */
export function colourCounts(dump) {
  const field = (index) => dump.readUInt32BE(index * 4);
  const headerSize = field(0);
  const [format, width, height, byteOrder, bitsPerPixel, bytesPerLine, colourCount] = [
    field(2), field(4), field(5), field(7), field(11), field(12), field(19),
  ];
  if (headerSize < k_header_fields * 4 || format !== 2 || (bitsPerPixel !== 32 && bitsPerPixel !== 24)) {
    throw new Error(`unexpected xwd dump: format ${format}, ${bitsPerPixel} bits per pixel`);
  }
  const pixels = headerSize + colourCount * 12;
  if (dump.length < pixels + bytesPerLine * height) throw new Error("the xwd dump is truncated");
  const bytes = bitsPerPixel / 8;
  const colours = new Map();
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const at = pixels + y * bytesPerLine + x * bytes;
      const colour = byteOrder === 0 ? dump.readUIntLE(at, 3) : dump.readUIntBE(at + bytes - 3, 3);
      colours.set(colour, (colours.get(colour) ?? 0) + 1);
    }
  }
  return colours;
}
