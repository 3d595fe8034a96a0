package com.kavrolabs.agifEncoder;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertTrue;

import android.graphics.Bitmap;
import com.kavrolabs.testsupport.NativeProbe;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Iterator;
import java.util.List;
import javax.imageio.ImageIO;
import javax.imageio.ImageReader;
import javax.imageio.metadata.IIOMetadataNode;
import javax.imageio.stream.ImageInputStream;
import org.junit.After;
import org.junit.Before;
import org.junit.Rule;
import org.junit.Test;
import org.junit.rules.TemporaryFolder;
import org.w3c.dom.Node;

/** The encoder's natives in a real JVM; javax.imageio reads the results back. */
public class KavroAGIFEncoderTest {
    @Rule public TemporaryFolder folder = new TemporaryFolder();

    /** One frame as javax.imageio reads it. */
    static final class GifFrame {
        BufferedImage image;
        int delay;
        String disposal;
        boolean transparent;
        int transparentIndex;
        int left;
        int top;
        int loopCount = -1;
    }

    private static final int W = 24;
    private static final int H = 16;

    @Before
    public void quiet() {
        NativeProbe.ensureLoaded();
        NativeProbe.logEcho(false);
    }

    @After
    public void loud() {
        NativeProbe.logEcho(true);
    }

    private static KavroAGIFEncoder newEncoder() {
        KavroAGIFEncoder encoder = new KavroAGIFEncoder();
        KavroAGIFEncoder.nativeInitHandle(encoder);
        assertNotEquals(0, encoder.mHandle);
        return encoder;
    }

    /** 32 colours in distinct quantiser cells (multiples of 8), shifted by t: they come back exactly. */
    private static int colourAt(int x, int y, int t) {
        int k = (x / 3 + y * 5 + t) % 32;
        return 0xff000000 | ((k * 40) % 256 & 0xf8) << 16 | ((k * 16 + 64) % 256 & 0xf8) << 8 | ((k * 88) % 256 & 0xf8);
    }

    private static Bitmap rgbaFrame(int t, int stride) {
        Bitmap b = new Bitmap(W, H, Bitmap.FORMAT_RGBA_8888, stride);
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) b.setArgb(x, y, colourAt(x, y, t));
        }
        return b;
    }

    private static Bitmap rgbaFrame(int t) {
        return rgbaFrame(t, W * 4);
    }

    private static Bitmap rgb565Frame(int t) {
        Bitmap b = Bitmap.create(W, H, Bitmap.FORMAT_RGB_565);
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                int c = colourAt(x, y, t);
                b.setRgb565(x, y, ((c >> 19) & 31) << 11 | ((c >> 10) & 63) << 5 | ((c >> 3) & 31));
            }
        }
        return b;
    }

    /** The same colours as R, G, B, A bytes in one int each (little-endian memory order). */
    private static int[] intFrame(int t) {
        int[] out = new int[W * H];
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                int c = colourAt(x, y, t);
                int r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
                out[y * W + x] = r | g << 8 | b << 16 | 0xff << 24;
            }
        }
        return out;
    }

    private static IIOMetadataNode child(Node parent, String name) {
        for (Node n = parent.getFirstChild(); n != null; n = n.getNextSibling()) {
            if (n.getNodeName().equals(name)) return (IIOMetadataNode) n;
        }
        return null;
    }

    static List<GifFrame> readGif(File file) throws IOException {
        List<GifFrame> frames = new ArrayList<>();
        try (ImageInputStream in = ImageIO.createImageInputStream(file)) {
            Iterator<ImageReader> readers = ImageIO.getImageReadersByFormatName("gif");
            ImageReader reader = readers.next();
            reader.setInput(in);
            int count = reader.getNumImages(true);
            for (int i = 0; i < count; i++) {
                GifFrame f = new GifFrame();
                f.image = reader.read(i);
                Node root = reader.getImageMetadata(i).getAsTree("javax_imageio_gif_image_1.0");
                IIOMetadataNode gce = child(root, "GraphicControlExtension");
                f.delay = Integer.parseInt(gce.getAttribute("delayTime"));
                f.disposal = gce.getAttribute("disposalMethod");
                f.transparent = gce.getAttribute("transparentColorFlag").equals("TRUE");
                f.transparentIndex = Integer.parseInt(gce.getAttribute("transparentColorIndex"));
                IIOMetadataNode desc = child(root, "ImageDescriptor");
                f.left = Integer.parseInt(desc.getAttribute("imageLeftPosition"));
                f.top = Integer.parseInt(desc.getAttribute("imageTopPosition"));
                IIOMetadataNode apps = child(root, "ApplicationExtensions");
                if (apps != null) {
                    IIOMetadataNode app = child(apps, "ApplicationExtension");
                    byte[] data = (byte[]) app.getUserObject();
                    if ("NETSCAPE".equals(app.getAttribute("applicationID")) && data.length >= 3) {
                        f.loopCount = (data[1] & 255) | (data[2] & 255) << 8;
                    }
                }
                frames.add(f);
            }
            reader.dispose();
        }
        return frames;
    }

    private static void assertFrameColours(GifFrame f, int t) {
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                assertEquals("pixel " + x + "," + y, colourAt(x, y, t), f.image.getRGB(x, y));
            }
        }
    }

    @Test
    public void framesDelaysLoopAndDisposalReadBack() throws IOException {
        KavroAGIFEncoder encoder = newEncoder();
        long h = encoder.mHandle;
        KavroAGIFEncoder.nativeSetDelay(h, 120);
        KavroAGIFEncoder.nativeSetRepeat(h, 0);
        KavroAGIFEncoder.nativeSetDispose(h, 2);
        File out = folder.newFile("frames.gif");
        assertTrue(KavroAGIFEncoder.nativeStart(h, out.getPath()));
        Bitmap[] bitmaps = {rgbaFrame(0), rgbaFrame(1), rgb565Frame(2)};
        for (Bitmap b : bitmaps) {
            assertTrue(KavroAGIFEncoder.nativeAddFrame(h, b));
            assertTrue(b.locksBalanced());
            assertEquals(1, b.lockCount);
        }
        assertTrue(KavroAGIFEncoder.nativeFinish(h));
        List<GifFrame> frames = readGif(out);
        assertEquals(3, frames.size());
        assertEquals(0, frames.get(0).loopCount);
        for (int i = 0; i < 3; i++) {
            GifFrame f = frames.get(i);
            assertEquals(12, f.delay);
            assertEquals("restoreToBackgroundColor", f.disposal);
            assertFalse(f.transparent);
            assertFrameColours(f, i);
        }
    }

    @Test
    public void automaticTransparencyShowsThePreviousFrameThroughAndLeavesTheBitmapAlone() throws IOException {
        KavroAGIFEncoder encoder = newEncoder();
        long h = encoder.mHandle;
        KavroAGIFEncoder.nativeSetTransparent(h, 0);
        File out = folder.newFile("auto.gif");
        assertTrue(KavroAGIFEncoder.nativeStart(h, out.getPath()));
        Bitmap first = rgbaFrame(0);
        Bitmap same = rgbaFrame(0);
        Bitmap changed = rgbaFrame(0);
        for (int x = 0; x < 5; x++) changed.setArgb(x, 3, 0xff102030);
        byte[] before = new byte[W * H * 4];
        same.pixels.get(0, before);
        assertTrue(KavroAGIFEncoder.nativeAddFrame(h, first));
        assertTrue(KavroAGIFEncoder.nativeAddFrame(h, same));
        assertTrue(KavroAGIFEncoder.nativeAddFrame(h, changed));
        assertTrue(KavroAGIFEncoder.nativeFinish(h));
        byte[] after = new byte[W * H * 4];
        same.pixels.get(0, after);
        assertArrayEquals("the bitmap is not repainted", before, after);

        List<GifFrame> frames = readGif(out);
        assertEquals(3, frames.size());
        assertFalse(frames.get(0).transparent);
        assertEquals("doNotDispose", frames.get(0).disposal);
        for (int i = 1; i < 3; i++) {
            assertTrue(frames.get(i).transparent);
            assertEquals(255, frames.get(i).transparentIndex);
            assertEquals("doNotDispose", frames.get(i).disposal);
        }
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                assertEquals(0, frames.get(1).image.getRGB(x, y) >>> 24);  // all unchanged: transparent
                int shown = frames.get(2).image.getRGB(x, y);
                boolean isChanged = y == 3 && x < 5;
                assertEquals(isChanged ? 0xff102030 : 0, isChanged ? shown : shown >>> 24);
            }
        }
    }

    @Test
    public void fileDescriptorOutputMatchesFileOutput() throws IOException {
        File byPath = folder.newFile("path.gif");
        KavroAGIFEncoder a = newEncoder();
        assertTrue(KavroAGIFEncoder.nativeStart(a.mHandle, byPath.getPath()));
        assertTrue(KavroAGIFEncoder.nativeAddFrame(a.mHandle, rgbaFrame(3)));
        assertTrue(KavroAGIFEncoder.nativeFinish(a.mHandle));

        File byDescriptor = folder.newFile("fd.gif");
        KavroAGIFEncoder b = newEncoder();
        try (FileOutputStream stream = new FileOutputStream(byDescriptor)) {
            FileDescriptor fd = stream.getFD();
            assertTrue(KavroAGIFEncoder.nativeStartFD(b.mHandle, fd));
            assertTrue(KavroAGIFEncoder.nativeAddFrame(b.mHandle, rgbaFrame(3)));
            assertTrue(KavroAGIFEncoder.nativeFinish(b.mHandle));
            // The handle stays in descriptor mode: neither start works on it again.
            assertFalse(KavroAGIFEncoder.nativeStartFD(b.mHandle, fd));
            assertFalse(KavroAGIFEncoder.nativeStart(b.mHandle, byPath.getPath()));
            assertFalse(KavroAGIFEncoder.nativeStartFD(b.mHandle, null));
        }
        assertArrayEquals(Files.readAllBytes(byPath.toPath()), Files.readAllBytes(byDescriptor.toPath()));
        assertFrameColours(readGif(byDescriptor).get(0), 3);
    }

    @Test
    public void memoryOutputStartedWithAPathSpillsIntoTheFile() throws IOException {
        File plain = folder.newFile("plain.gif");
        File sink = folder.newFile("sink.gif");
        for (File out : new File[] {plain, sink}) {
            KavroAGIFEncoder e = newEncoder();
            if (out == sink) assertEquals(1, KavroAGIFEncoder.nativeSetWriteFunc(e.mHandle, 2));
            assertEquals(1, KavroAGIFEncoder.nativeSetWriteFunc(e.mHandle, 7));
            assertTrue(KavroAGIFEncoder.nativeStart(e.mHandle, out.getPath()));
            for (int t = 0; t < 3; t++) assertTrue(KavroAGIFEncoder.nativeAddFrame(e.mHandle, rgbaFrame(t)));
            assertTrue(KavroAGIFEncoder.nativeFinish(e.mHandle));
        }
        assertArrayEquals(Files.readAllBytes(plain.toPath()), Files.readAllBytes(sink.toPath()));
        // Without a path, stdio output has nowhere to go.
        KavroAGIFEncoder e = newEncoder();
        assertFalse(KavroAGIFEncoder.nativeStart(e.mHandle, null));
    }

    @Test
    public void handleZeroDoesNothing() {
        Bitmap b = rgbaFrame(0);
        KavroAGIFEncoder.nativeSetDelay(0, 1);
        KavroAGIFEncoder.nativeSetDispose(0, 1);
        KavroAGIFEncoder.nativeSetThreshold(0, 1);
        KavroAGIFEncoder.nativeSetTransPair(0, 1);
        KavroAGIFEncoder.nativeSetRepeat(0, 1);
        KavroAGIFEncoder.nativeSetTransparent(0, 1);
        KavroAGIFEncoder.nativeSetFrameRate(0, 5.0f);
        KavroAGIFEncoder.nativeSetQuality(0, 1);
        KavroAGIFEncoder.nativeSetDither(0, 1);
        KavroAGIFEncoder.nativeSetMaxTask(0, 1);
        KavroAGIFEncoder.nativeSetPosition(0, 1, 1);
        KavroAGIFEncoder.setMaxResolution(0, 1);
        assertEquals(0, KavroAGIFEncoder.nativeSetMaxTaskTP(0, 4));
        assertEquals(0, KavroAGIFEncoder.nativeSetSize(0, 4, 4));
        assertEquals(0, KavroAGIFEncoder.nativeSetGlobalSize(0, 4, 4));
        assertEquals(0, KavroAGIFEncoder.nativeSetWriteFunc(0, 2));
        assertFalse(KavroAGIFEncoder.nativeStart(0, folder.getRoot().getPath() + "/zero.gif"));
        assertFalse(KavroAGIFEncoder.nativeStartFD(0, FileDescriptor.out));
        assertFalse(KavroAGIFEncoder.nativeAddFrame(0, b));
        assertFalse(KavroAGIFEncoder.nativeAddFrameTP(0, b));
        assertFalse(KavroAGIFEncoder.nativeAddIntBufferTP(0, intFrame(0)));
        assertFalse(KavroAGIFEncoder.nativeAddFrameMP(0, b));
        assertFalse(KavroAGIFEncoder.nativeFinish(0));
        assertEquals(0, b.lockCount + b.unlockCount);
        assertFalse(new File(folder.getRoot(), "zero.gif").exists());
        KavroAGIFEncoder.nativeInitHandle(null);
    }

    @Test
    public void bitmapsAreCheckedAndEveryLockIsReleased() throws IOException {
        KavroAGIFEncoder encoder = newEncoder();
        long h = encoder.mHandle;
        assertEquals(1, KavroAGIFEncoder.nativeSetSize(h, W, H));
        File out = folder.newFile("checked.gif");
        assertTrue(KavroAGIFEncoder.nativeStart(h, out.getPath()));

        Bitmap failing = rgbaFrame(0);
        failing.failNextLock = true;
        assertFalse(KavroAGIFEncoder.nativeAddFrame(h, failing));
        assertEquals(0, failing.lockCount);
        assertEquals(0, failing.unlockCount);

        Bitmap otherFormat = new Bitmap(W, H, 2, W * 4);
        assertFalse(KavroAGIFEncoder.nativeAddFrame(h, otherFormat));
        Bitmap tooSmall = Bitmap.create(W - 1, H, Bitmap.FORMAT_RGBA_8888);
        assertFalse(KavroAGIFEncoder.nativeAddFrame(h, tooSmall));
        Bitmap overlappingRows = new Bitmap(W, H, Bitmap.FORMAT_RGBA_8888, W * 4 - 4);
        assertFalse(KavroAGIFEncoder.nativeAddFrame(h, overlappingRows));
        assertTrue(otherFormat.locksBalanced() && tooSmall.locksBalanced() && overlappingRows.locksBalanced());

        // Padded rows are packed before the encoder reads them.
        Bitmap padded = rgbaFrame(1, W * 4 + 12);
        assertTrue(KavroAGIFEncoder.nativeAddFrame(h, padded));
        assertTrue(padded.locksBalanced());
        assertTrue(KavroAGIFEncoder.nativeAddFrame(h, failing));  // the failure was one-shot
        assertTrue(failing.locksBalanced());
        assertTrue(KavroAGIFEncoder.nativeFinish(h));
        assertEquals(0, NativeProbe.liveObjects());

        List<GifFrame> frames = readGif(out);
        assertEquals(2, frames.size());
        assertFrameColours(frames.get(0), 1);
        assertFrameColours(frames.get(1), 0);
    }

    @Test
    public void aFinishedHandleStartsANewAnimationAndReinitialisingReusesIt() throws IOException {
        KavroAGIFEncoder encoder = newEncoder();
        long h = encoder.mHandle;
        KavroAGIFEncoder.nativeSetDelay(h, 500);
        File first = folder.newFile("first.gif");
        File second = folder.newFile("second.gif");
        assertTrue(KavroAGIFEncoder.nativeStart(h, first.getPath()));
        assertTrue(KavroAGIFEncoder.nativeAddFrame(h, rgbaFrame(0)));
        assertTrue(KavroAGIFEncoder.nativeAddFrame(h, rgbaFrame(1)));
        assertTrue(KavroAGIFEncoder.nativeFinish(h));
        assertTrue(KavroAGIFEncoder.nativeStart(h, second.getPath()));
        assertTrue(KavroAGIFEncoder.nativeAddFrame(h, rgbaFrame(2)));
        assertTrue(KavroAGIFEncoder.nativeFinish(h));
        assertEquals(2, readGif(first).size());
        List<GifFrame> again = readGif(second);
        assertEquals(1, again.size());
        assertEquals(50, again.get(0).delay);  // settings survive a finish
        assertFrameColours(again.get(0), 2);

        // A second initialisation, even mid-encode, sets the same handle up afresh.
        File third = folder.newFile("third.gif");
        assertTrue(KavroAGIFEncoder.nativeStart(h, third.getPath()));
        assertTrue(KavroAGIFEncoder.nativeAddFrame(h, rgbaFrame(4)));
        KavroAGIFEncoder.nativeInitHandle(encoder);
        assertEquals(h, encoder.mHandle);
        assertEquals(1, readGif(third).size());  // the encode in progress was completed
        File fourth = folder.newFile("fourth.gif");
        assertTrue(KavroAGIFEncoder.nativeStart(h, fourth.getPath()));
        assertTrue(KavroAGIFEncoder.nativeAddFrame(h, rgbaFrame(5)));
        assertTrue(KavroAGIFEncoder.nativeFinish(h));
        assertEquals(0, readGif(fourth).get(0).delay);  // the defaults again
    }

    /** A value in mHandle that this binding did not issue to the object is never read
     *  through: a forged address (which would fault if dereferenced) and a handle copied
     *  from another encoder both give the object a fresh handle, and the other encoder's
     *  animation in progress goes on untouched. */
    @Test
    public void initialisingOverAForgedOrCopiedHandleAllocatesAFreshOne() throws IOException {
        KavroAGIFEncoder forged = new KavroAGIFEncoder();
        for (long value : new long[] {0x10L, 0x7ff0_0000_1000L, -8L}) {
            forged.mHandle = value;
            KavroAGIFEncoder.nativeInitHandle(forged);
            assertNotEquals(0, forged.mHandle);
            assertNotEquals(value, forged.mHandle);
        }

        KavroAGIFEncoder owner = newEncoder();
        long h = owner.mHandle;
        File kept = folder.newFile("kept.gif");
        assertTrue(KavroAGIFEncoder.nativeStart(h, kept.getPath()));
        assertTrue(KavroAGIFEncoder.nativeAddFrame(h, rgbaFrame(0)));
        KavroAGIFEncoder copy = new KavroAGIFEncoder();
        copy.mHandle = h;
        KavroAGIFEncoder.nativeInitHandle(copy);
        assertNotEquals(0, copy.mHandle);
        assertNotEquals(h, copy.mHandle);
        assertEquals(h, owner.mHandle);
        // The owner's encode was neither finished nor reset.
        assertTrue(KavroAGIFEncoder.nativeAddFrame(h, rgbaFrame(1)));
        assertTrue(KavroAGIFEncoder.nativeFinish(h));
        List<GifFrame> frames = readGif(kept);
        assertEquals(2, frames.size());
        assertFrameColours(frames.get(1), 1);

        // The fresh handles work on their own.
        File fresh = folder.newFile("fresh.gif");
        assertTrue(KavroAGIFEncoder.nativeStart(copy.mHandle, fresh.getPath()));
        assertTrue(KavroAGIFEncoder.nativeAddFrame(copy.mHandle, rgbaFrame(2)));
        assertTrue(KavroAGIFEncoder.nativeFinish(copy.mHandle));
        assertEquals(1, readGif(fresh).size());
    }

    @Test
    public void parallelPathGivesTheSequentialFile() throws IOException {
        File sequential = folder.newFile("sequential.gif");
        File parallel = folder.newFile("parallel.gif");
        for (File out : new File[] {sequential, parallel}) {
            KavroAGIFEncoder e = newEncoder();
            long h = e.mHandle;
            KavroAGIFEncoder.nativeSetDelay(h, 40);
            assertEquals(1, KavroAGIFEncoder.nativeSetSize(h, W, H));
            if (out == parallel) assertEquals(1, KavroAGIFEncoder.nativeSetMaxTaskTP(h, 4));
            assertTrue(KavroAGIFEncoder.nativeStart(h, out.getPath()));
            for (int t = 0; t < 12; t++) {
                if (t % 2 == 0) {
                    Bitmap b = rgbaFrame(t);
                    assertTrue(KavroAGIFEncoder.nativeAddFrameTP(h, b));
                    assertTrue(b.locksBalanced());
                } else {
                    assertTrue(KavroAGIFEncoder.nativeAddIntBufferTP(h, intFrame(t)));
                }
            }
            assertFalse(KavroAGIFEncoder.nativeAddIntBufferTP(h, new int[W * H - 1]));
            assertTrue(KavroAGIFEncoder.nativeFinish(h));
        }
        assertArrayEquals(Files.readAllBytes(sequential.toPath()), Files.readAllBytes(parallel.toPath()));
        List<GifFrame> frames = readGif(parallel);
        assertEquals(12, frames.size());
        for (int t = 0; t < 12; t++) assertFrameColours(frames.get(t), t);
        assertEquals(0, KavroAGIFEncoder.nativeSetMaxTaskTP(newEncoder().mHandle, 1));
        // Without a frame size, an int array cannot be read.
        KavroAGIFEncoder e = newEncoder();
        assertTrue(KavroAGIFEncoder.nativeStart(e.mHandle, folder.newFile("nosize.gif").getPath()));
        assertFalse(KavroAGIFEncoder.nativeAddIntBufferTP(e.mHandle, intFrame(0)));
        assertTrue(KavroAGIFEncoder.nativeFinish(e.mHandle));
    }
}
