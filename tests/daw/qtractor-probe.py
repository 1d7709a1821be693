# What run-in-qtractor.sh asks of Python: the clip's tone, the session file,
# the editor's colours as the pixel tests write them down, Qtractor's windows
# and a double click on them through XTEST, pixels from xwd dumps, and the
# recording compared with the clip. Usage: qtractor-probe.py COMMAND ARGS...

import array, ctypes, math, re, struct, sys, time


def tone(path, seconds):
    # A 60 Hz tone (squarely in the meter's low band) whose level rises over
    # the clip, so that no two periods are alike and a recording lines up with
    # the clip in one place only. The right channel is half the left one, so a
    # swap of channels cannot pass for the clip either.
    rate = 48000
    frames = array.array('h')
    for i in range(rate * seconds):
        level = 0.3 + 0.3 * i / (rate * seconds)
        left = round(32767 * level * math.cos(2 * math.pi * 60 * i / rate))
        frames.extend((left, left // 2))
    data = frames.tobytes()
    with open(path, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVE')
        f.write(b'fmt ' + struct.pack('<IHHIIHH', 16, 1, 2, rate, rate * 4, 4, 16))
        f.write(b'data' + struct.pack('<I', len(data)) + data)
    print(len(frames) // 2)


def fill(template, out, *pairs):
    # Copies template to out with each @KEY@ replaced by its value, escaped
    # for XML.
    from xml.sax.saxutils import escape
    text = open(template).read()
    for pair in pairs:
        key, value = pair.split('=', 1)
        text = text.replace('@%s@' % key, escape(value))
    open(out, 'w').write(text)


def colours(header):
    # The editor's colours, as the pixel tests write them down.
    text = open(header).read()
    found = []
    for pattern in (r'darkPanelFill\s*=\s*0x([0-9A-Fa-f]{8})',
                    r'darkGraphBackground\s*=\s*0x([0-9A-Fa-f]{8})',
                    r'bands\s*\[2\]\s*\[3\]\s*\{\s*\{\s*0x([0-9A-Fa-f]{8})'):
        match = re.search(pattern, text)
        if match is None:
            sys.exit('no colour matching %s in %s' % (pattern, header))
        found.append(match.group(1)[2:].lower())
    print(' '.join(found))


class Display:
    class Attributes(ctypes.Structure):
        _fields_ = [('x', ctypes.c_int), ('y', ctypes.c_int), ('width', ctypes.c_int), ('height', ctypes.c_int),
                    ('border_width', ctypes.c_int), ('depth', ctypes.c_int), ('visual', ctypes.c_void_p),
                    ('root', ctypes.c_ulong), ('c_class', ctypes.c_int), ('bit_gravity', ctypes.c_int),
                    ('win_gravity', ctypes.c_int), ('backing_store', ctypes.c_int), ('backing_planes', ctypes.c_ulong),
                    ('backing_pixel', ctypes.c_ulong), ('save_under', ctypes.c_int), ('colormap', ctypes.c_ulong),
                    ('map_installed', ctypes.c_int), ('map_state', ctypes.c_int), ('all_event_masks', ctypes.c_long),
                    ('your_event_mask', ctypes.c_long), ('do_not_propagate_mask', ctypes.c_long),
                    ('override_redirect', ctypes.c_int), ('screen', ctypes.c_void_p)]

    def __init__(self):
        x = self.x = ctypes.CDLL('libX11.so.6')
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(Display.Attributes)]
        x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                         ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_void_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        self.d = x.XOpenDisplay(None)
        if not self.d:
            sys.exit('cannot open the display')

    def windows(self):
        # Top-level windows that are showing, with their titles; there is no
        # window manager, so their places are the screen's.
        x, d = self.x, self.d
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        x.XQueryTree(d, x.XDefaultRootWindow(d), ctypes.byref(root), ctypes.byref(parent),
                     ctypes.byref(children), ctypes.byref(count))
        ids = [children[i] for i in range(count.value)]
        if children:
            x.XFree(children)
        netName = x.XInternAtom(d, b'_NET_WM_NAME', 0)
        result = []
        for w in ids:
            a = Display.Attributes()
            if not x.XGetWindowAttributes(d, w, ctypes.byref(a)) or a.map_state != 2:
                continue
            kind, fmt, n, left, value = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
            title = ''
            for atom in (netName, 39):  # _NET_WM_NAME, then WM_NAME
                if x.XGetWindowProperty(d, w, atom, 0, 1024, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                        ctypes.byref(n), ctypes.byref(left), ctypes.byref(value)) == 0 and value:
                    title = ctypes.string_at(value, n.value).decode('utf-8', 'replace')
                    x.XFree(value)
                if title:
                    break
            result.append((w, a.x, a.y, a.width, a.height, title))
        return result

    def double_click(self, px, py):
        t = ctypes.CDLL('libXtst.so.6')
        t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        t.XTestFakeMotionEvent(self.d, -1, px, py, 0)
        self.x.XFlush(self.d)
        time.sleep(0.1)
        for _ in range(2):
            t.XTestFakeButtonEvent(self.d, 1, 1, 0)
            self.x.XFlush(self.d)
            time.sleep(0.03)
            t.XTestFakeButtonEvent(self.d, 1, 0, 0)
            self.x.XFlush(self.d)
            time.sleep(0.06)


def window(prefix):
    # Prints "id x y width height" of the showing top-level window whose
    # title starts with prefix; fails when there is none.
    for w, x, y, width, height, title in Display().windows():
        if title.startswith(prefix):
            print(hex(w), x, y, width, height)
            return
    sys.exit(1)


def pixels(path, x0, y0, width, height):
    # The rectangle's pixels as 'rrggbb' rows, from an xwd dump of the screen.
    data = open(path, 'rb').read()
    h = struct.unpack('>25I', data[:100])
    headerSize, depth, screenWidth, screenHeight = h[0], h[3], h[4], h[5]
    byteOrder, bitsPerPixel, bytesPerLine = h[7], h[11], h[12]
    masks, colourCount = h[14:17], h[19]
    step = bitsPerPixel // 8
    if step not in (3, 4):
        sys.exit('cannot read %d bits per pixel' % bitsPerPixel)
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    start = headerSize + 12 * colourCount
    order = 'little' if byteOrder == 0 else 'big'
    rows = []
    for y in range(max(0, y0), min(screenHeight, y0 + height)):
        line = data[start + y * bytesPerLine: start + (y + 1) * bytesPerLine]
        row = []
        for x in range(max(0, x0), min(screenWidth, x0 + width)):
            v = int.from_bytes(line[x * step: x * step + step], order)
            row.append('%02x%02x%02x' % tuple((v & m) >> s for m, s in zip(masks, shifts)))
        rows.append(row)
    return rows


def led(path, x0, y0, width, height):
    # Where Qtractor's mixer shows an activated plug-in: its lit, green LED,
    # the only solid green patch there while nothing plays. Prints the point
    # on the plug-in's name, to the right of the LED (a click on the LED
    # itself would switch the plug-in off).
    rows = pixels(path, x0, y0, width, height)

    def green(x, y):
        c = rows[y][x]
        r, g, b = int(c[0:2], 16), int(c[2:4], 16), int(c[4:6], 16)
        return g > 180 and r < 110 and b < 110
    for y in range(len(rows) - 4):
        for x in range(len(rows[y]) - 4):
            if all(green(x + i, y + j) for i in range(4) for j in range(4)):
                print(x0 + x + 25, y0 + y + 2)
                return
    sys.exit(1)


def editor(path, x0, y0, width, height, panel, graph, low):
    # How much of the left panel (100 px), the control strip (50 px) and the
    # graph between them has the expected colour, and how many pixels and
    # columns of the graph are the low band's colour.
    rows = pixels(path, x0, y0, width, height)

    def share(first, last, colour):
        cells = [row[x] for row in rows for x in range(first, min(last, len(row)))]
        return sum(c == colour for c in cells) / max(1, len(cells))
    lowPixels = 0
    lowColumns = set()
    for row in rows:
        for x in range(100, len(row) - 50):
            if row[x] == low:
                lowPixels += 1
                lowColumns.add(x)
    print('%.3f %.3f %.3f %d %d' % (share(0, 100, panel), share(width - 50, width, panel),
                                    share(100, width - 50, graph), lowPixels, len(lowColumns)))


def png(path, out, x0, y0, width, height):
    import zlib
    rows = pixels(path, x0, y0, width, height)
    raw = b''.join(b'\0' + bytes.fromhex(''.join(row)) for row in rows)

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    with open(out, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', len(rows[0]), len(rows), 8, 2, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def read_wav(path):
    data = open(path, 'rb').read()
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        sys.exit('%s is no WAV file' % path)
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        if kind == b'fmt ':
            fmt = struct.unpack('<HHIIHH', data[pos + 8:pos + 24])
        elif kind == b'data':
            body = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    channels, bits = fmt[1], fmt[5]
    samples = array.array({16: 'h', 32: 'i'}[bits])
    samples.frombytes(body[:len(body) - len(body) % samples.itemsize])
    scale = float(1 << (bits - 1))
    return [[v / scale for v in samples[c::channels]] for c in range(channels)]


def compare(clipPath, recordedPath):
    # Finds the clip in the recording and prints "frames peak": how many
    # frames in a row came out as the clip has them (to a 32-bit recording's
    # precision; 16-bit steps are 2^-15), and the recording's peak.
    clip, out = read_wav(clipPath), read_wav(recordedPath)
    peak = max(max(abs(v) for v in channel) for channel in out)
    same = lambda a, b: abs(a - b) < 1e-6
    first = next((i for i, v in enumerate(out[0]) if abs(v) > 0.05), None)
    if first is None:
        print(0, peak)
        return
    # A window half a second into the signal, past any fade Qtractor makes
    # when the transport starts.
    at = min(first + 24000, len(out[0]) - 256)
    window = out[0][at:at + 256]
    offset = None
    for i in range(len(clip[0]) - 256):
        if same(clip[0][i], window[0]) and all(same(clip[0][i + k], window[k]) for k in range(256)):
            offset = at - i
            break
    if offset is None:
        print(0, peak)
        return
    matches = lambda k: 0 <= k - offset < len(clip[0]) and all(same(clip[c][k - offset], out[c][k]) for c in range(2))
    start, end = at, at
    while start > 0 and matches(start - 1):
        start -= 1
    while end < len(out[0]) and matches(end):
        end += 1
    print(end - start, peak)


commands = {'tone': lambda a: tone(a[0], int(a[1])), 'fill': lambda a: fill(*a), 'colours': lambda a: colours(a[0]),
            'window': lambda a: window(a[0]),
            'click': lambda a: Display().double_click(int(a[0]), int(a[1])),
            'led': lambda a: led(a[0], *map(int, a[1:5])),
            'editor': lambda a: editor(a[0], *map(int, a[1:5]), *a[5:8]),
            'png': lambda a: png(a[0], a[1], *map(int, a[2:6])),
            'compare': lambda a: compare(a[0], a[1])}
commands[sys.argv[1]](sys.argv[2:])
