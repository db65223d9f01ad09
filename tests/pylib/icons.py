"""Icon files for the tests of --icon: images as a bitmap (BITMAPINFOHEADER, 32 bits per
pixel, with its AND mask) or as a PNG, in one colour each, gathered into an .ico file."""
import struct
import zlib

ICON_HEADER = struct.Struct("<HHH")             # reserved, type 1, count
ICON_ENTRY = struct.Struct("<BBBBHHII")         # width, height, colours, reserved, planes,
                                                # bits per pixel, size, offset
GROUP_ENTRY = struct.Struct("<BBBBHHIH")        # ... with the RT_ICON id for the offset


def bitmap_image(size, rgb):
    """A size x size image as an icon holds a bitmap: header with the double height, the
    pixels bottom-up (BGRA), then the 1-bit AND mask (all visible)."""
    mask_row = (size + 31) // 32 * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         size * size * 4 + mask_row * size, 0, 0, 0, 0)
    pixel = bytes((rgb[2], rgb[1], rgb[0], 255))
    return header + pixel * (size * size) + bytes(mask_row * size)


def png_image(size, rgb):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))
    rows = b"".join(b"\0" + bytes((*rgb, 255)) * size for _ in range(size))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def ico(images):
    """An .ico file of [(size, image bytes)]; a size of 256 is written as 0."""
    head = ICON_HEADER.pack(0, 1, len(images))
    offset = ICON_HEADER.size + ICON_ENTRY.size * len(images)
    entries, data = b"", b""
    for size, image in images:
        entries += ICON_ENTRY.pack(size % 256, size % 256, 0, 0, 1, 32, len(image),
                                   offset + len(data))
        data += image
    return head + entries + data
