package com.kavrolabs.agifDecoder;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;

import android.graphics.Bitmap;
import com.kavrolabs.testsupport.NativeProbe;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.nio.file.Files;
import java.util.Arrays;
import org.junit.Assume;
import org.junit.Before;
import org.junit.Test;

public class KavroAGIFDecoderTest {
    private int liveAtStart;

    @Before
    public void countLiveObjects() {
        NativeProbe.ensureLoaded();
        liveAtStart = NativeProbe.liveObjects();
    }

    /**
     * A GIF89a of {@code frames.length} frames of w x h indices into a 4-colour table, each
     * with a control extension (disposal 1, the delay given in hundredths). The image data
     * codes every pixel as a clear code and the pixel itself, which keeps every code 3 bits
     * wide: valid LZW data without a dictionary.
     */
    static byte[] gif(int w, int h, int[][] frames, int[] delays) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        out.writeBytes("GIF89a".getBytes());
        le16(out, w);
        le16(out, h);
        out.write(0x81);  // global table of 4 entries
        out.write(0);
        out.write(0);
        int[] rgb = {10, 20, 30, 200, 100, 50, 7, 77, 177, 255, 255, 255};
        for (int v : rgb) out.write(v);
        for (int f = 0; f < frames.length; f++) {
            out.write(0x21);
            out.write(0xF9);
            out.write(4);
            out.write(1 << 2);
            le16(out, delays[f]);
            out.write(0);
            out.write(0);
            out.write(0x2C);
            le16(out, 0);
            le16(out, 0);
            le16(out, w);
            le16(out, h);
            out.write(0);
            out.write(2);  // minimum code size
            ByteArrayOutputStream data = new ByteArrayOutputStream();
            long acc = 0;
            int bits = 0;
            int[] codes = new int[2 * frames[f].length + 1];
            for (int i = 0; i < frames[f].length; i++) {
                codes[2 * i] = 4;
                codes[2 * i + 1] = frames[f][i];
            }
            codes[codes.length - 1] = 5;
            for (int code : codes) {
                acc |= (long) code << bits;
                bits += 3;
                while (bits >= 8) {
                    data.write((int) (acc & 0xFF));
                    acc >>>= 8;
                    bits -= 8;
                }
            }
            if (bits > 0) data.write((int) acc);
            byte[] d = data.toByteArray();
            for (int i = 0; i < d.length; i += 255) {
                int n = Math.min(255, d.length - i);
                out.write(n);
                out.write(d, i, n);
            }
            out.write(0);
        }
        out.write(0x3B);
        return out.toByteArray();
    }

    static void le16(ByteArrayOutputStream out, int v) {
        out.write(v & 0xFF);
        out.write((v >> 8) & 0xFF);
    }

    static byte[] threeFrames() {
        int w = 12;
        int h = 9;
        int[][] frames = new int[3][w * h];
        for (int f = 0; f < 3; f++) {
            for (int i = 0; i < w * h; i++) frames[f][i] = (i * 7 + f * 3 + i / w) % 4;
        }
        return gif(w, h, frames, new int[] {10, 20, 30});
    }

    static int[] pixelsOf(Bitmap b) {
        int[] px = new int[b.width * b.height];
        for (int i = 0; i < px.length; i++) px[i] = b.pixels.getInt(4 * i);
        return px;
    }

    /** Decodes every frame through the JNI natives into bitmaps of w x h and compares each
     *  with the C interface's decode of the same bytes. */
    static void expectSameAsC(byte[] bytes, int w, int h) {
        int[] c = GifDecodeProbe.decodeAll(bytes, w, h);
        assertNotNull(c);
        KavroAGIFDecoder dec = new KavroAGIFDecoder();
        KavroAGIFDecoder.nativeInitByteArrayHandle(dec, bytes, bytes.length);
        assertNotEquals(0, dec.mHandle);
        int frames = dec.nativeGetNumOfFrame(dec.mHandle);
        assertEquals(frames * w * h + frames, c.length);
        Bitmap bitmap = Bitmap.create(w, h, Bitmap.FORMAT_RGBA_8888);
        for (int f = 0; f < frames; f++) {
            int r = dec.nativeDecodeFrame(dec.mHandle, bitmap);
            assertEquals("result of frame " + f, c[frames * w * h + f], r);
            int[] want = Arrays.copyOfRange(c, f * w * h, (f + 1) * w * h);
            // The picture fills the bitmap's first outputWidth x outputHeight pixels; the C
            // decode used a buffer of the same size, so whole buffers compare.
            assertArrayEquals("frame " + f, want, pixelsOf(bitmap));
        }
        assertTrue(bitmap.locksBalanced());
        assertEquals(frames, bitmap.lockCount);
        assertEquals(1, dec.nativeFinish(dec.mHandle));
    }

    @Test
    public void framesDecodeIntoBitmapsAsTheCInterfaceDecodesThem() {
        byte[] bytes = threeFrames();
        expectSameAsC(bytes, 12, 9);
        expectSameAsC(bytes, 6, 5);
        expectSameAsC(bytes, 30, 20);
        String corpus = System.getProperty("kavro.corpus");
        File moon = new File(corpus == null ? "" : corpus, "gif/moon_impact.gif");
        if (moon.isFile()) {
            try {
                byte[] real = Files.readAllBytes(moon.toPath());
                expectSameAsC(real, 116, 100);
                expectSameAsC(real, 50, 50);
            } catch (java.io.IOException e) {
                throw new AssertionError(e);
            }
        }
        assertEquals(liveAtStart, NativeProbe.liveObjects());
    }

    @Test
    public void gettersAndTheFrameSequence() {
        byte[] bytes = threeFrames();
        KavroAGIFDecoder dec = new KavroAGIFDecoder();
        KavroAGIFDecoder.nativeInitByteArrayHandle(dec, bytes, bytes.length);
        long h = dec.mHandle;
        assertEquals(3, dec.nativeGetNumOfFrame(h));
        assertEquals(12, dec.nativeGetWidth(h));
        assertEquals(9, dec.nativeGetHeight(h));
        assertEquals(600, dec.nativeGetDelay(h));
        Bitmap bitmap = Bitmap.create(12, 9, Bitmap.FORMAT_RGBA_8888);
        int[] results = new int[4];
        int[] delays = new int[4];
        for (int i = 0; i < 4; i++) {
            results[i] = dec.nativeDecodeFrame(h, bitmap);
            delays[i] = dec.nativeGetDelay(h);
        }
        assertArrayEquals(new int[] {1, 1, 3, 1}, results);
        assertArrayEquals(new int[] {100, 200, 300, 100}, delays);
        // Pixel (0, 0) of the first frame is index 0: (10, 20, 30) with R's low bit clear.
        assertEquals(0xFF0A141E, bitmap.getArgb(0, 0));
        assertEquals(1, dec.nativeFinish(h));
        assertEquals(0, dec.nativeGetNumOfFrame(0));
        assertEquals(0, dec.nativeDecodeFrame(0, bitmap));
        assertEquals(0, dec.nativeFinish(0));

        int[][] one = {new int[12 * 9]};
        byte[] still = gif(12, 9, one, new int[] {0});
        KavroAGIFDecoder.nativeInitByteArrayHandle(dec, still, still.length);
        assertEquals(1, dec.nativeGetNumOfFrame(dec.mHandle));
        for (int i = 0; i < 3; i++) assertEquals(3, dec.nativeDecodeFrame(dec.mHandle, bitmap));
        dec.nativeFinish(dec.mHandle);
        assertTrue(bitmap.locksBalanced());
        assertEquals(liveAtStart, NativeProbe.liveObjects());
    }

    @Test
    public void opensFilesAndRefusesWhatIsNoGif() throws Exception {
        File dir = Files.createTempDirectory("kavro-agif").toFile();
        try {
            File gifFile = new File(dir, "three.gif");
            Files.write(gifFile.toPath(), threeFrames());
            KavroAGIFDecoder dec = new KavroAGIFDecoder();
            KavroAGIFDecoder.nativeInitHandle(dec, gifFile.getPath());
            assertNotEquals(0, dec.mHandle);
            Bitmap bitmap = Bitmap.create(12, 9, Bitmap.FORMAT_RGBA_8888);
            assertEquals(1, dec.nativeDecodeFrame(dec.mHandle, bitmap));
            assertEquals(1, dec.nativeFinish(dec.mHandle));

            File png = new File(dir, "one.png");
            Files.write(png.toPath(), new byte[] {(byte) 0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13,
                'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0});
            dec.mHandle = 77;
            KavroAGIFDecoder.nativeInitHandle(dec, png.getPath());
            assertEquals(0, dec.mHandle);
            dec.mHandle = 77;
            KavroAGIFDecoder.nativeInitHandle(dec, new File(dir, "missing.gif").getPath());
            assertEquals(0, dec.mHandle);
            dec.mHandle = 77;
            KavroAGIFDecoder.nativeInitHandle(dec, null);
            assertEquals(0, dec.mHandle);
            png.delete();
            gifFile.delete();
        } finally {
            dir.delete();
        }
        assertEquals(liveAtStart, NativeProbe.liveObjects());
    }

    @Test
    public void finishAfterTwoOfThreeFramesLeaksNothingAndASecondFinishIsHarmless() {
        byte[] bytes = threeFrames();
        KavroAGIFDecoder dec = new KavroAGIFDecoder();
        KavroAGIFDecoder.nativeInitByteArrayHandle(dec, bytes, bytes.length);
        assertEquals(liveAtStart + 2, NativeProbe.liveObjects());  // the context and the copy
        Bitmap bitmap = Bitmap.create(12, 9, Bitmap.FORMAT_RGBA_8888);
        assertEquals(1, dec.nativeDecodeFrame(dec.mHandle, bitmap));
        assertEquals(1, dec.nativeDecodeFrame(dec.mHandle, bitmap));
        assertEquals(1, dec.nativeFinish(dec.mHandle));
        assertEquals(liveAtStart, NativeProbe.liveObjects());
        assertEquals(0, dec.nativeFinish(dec.mHandle));
        assertEquals(0, dec.nativeDecodeFrame(dec.mHandle, bitmap));
        assertEquals(liveAtStart, NativeProbe.liveObjects());
        assertTrue(bitmap.locksBalanced());
    }

    @Test
    public void refusesBitmapsItCannotFill() {
        byte[] bytes = threeFrames();
        KavroAGIFDecoder dec = new KavroAGIFDecoder();
        KavroAGIFDecoder.nativeInitByteArrayHandle(dec, bytes, bytes.length);
        long h = dec.mHandle;
        // RGB_565 would receive twice its size; a padded stride would be garbled.
        Bitmap rgb565 = Bitmap.create(12, 9, Bitmap.FORMAT_RGB_565);
        Bitmap padded = new Bitmap(12, 9, Bitmap.FORMAT_RGBA_8888, 12 * 4 + 8);
        for (Bitmap b : new Bitmap[] {rgb565, padded}) {
            assertEquals(0, dec.nativeDecodeFrame(h, b));
            assertEquals("no lock is taken", 0, b.lockCount);
            assertEquals(0, b.unlockCount);
            for (int i = 0; i < b.pixels.capacity(); i++) assertEquals(0, b.pixels.get(i));
        }
        assertEquals(0, dec.nativeDecodeFrame(h, null));
        // A lock that fails gives 0 and leaves the locks balanced.
        Bitmap bitmap = Bitmap.create(12, 9, Bitmap.FORMAT_RGBA_8888);
        bitmap.failNextLock = true;
        assertEquals(0, dec.nativeDecodeFrame(h, bitmap));
        assertTrue(bitmap.locksBalanced());
        // The animation is where it was: the next decode is the first frame.
        assertEquals(1, dec.nativeDecodeFrame(h, bitmap));
        assertEquals(1, dec.nativeFinish(h));
        assertEquals(liveAtStart, NativeProbe.liveObjects());
    }

    @Test
    public void byteArraySizeMustLieInsideTheArray() {
        byte[] bytes = threeFrames();
        KavroAGIFDecoder dec = new KavroAGIFDecoder();
        KavroAGIFDecoder.nativeInitByteArrayHandle(dec, bytes, bytes.length + 1);
        assertEquals(0, dec.mHandle);
        KavroAGIFDecoder.nativeInitByteArrayHandle(dec, bytes, -1);
        assertEquals(0, dec.mHandle);
        dec.mHandle = 5;
        KavroAGIFDecoder.nativeInitByteArrayHandle(dec, null, 10);
        assertEquals("a null array stores nothing", 5, dec.mHandle);
        // A prefix of the array is enough when it holds the whole GIF.
        byte[] longer = Arrays.copyOf(bytes, bytes.length + 100);
        KavroAGIFDecoder.nativeInitByteArrayHandle(dec, longer, bytes.length);
        assertNotEquals(0, dec.mHandle);
        assertEquals(3, dec.nativeGetNumOfFrame(dec.mHandle));
        dec.nativeFinish(dec.mHandle);
        assertEquals(liveAtStart, NativeProbe.liveObjects());
    }

    /** The initialisers store the handle in the decoder object they are given: the receiver
     *  of a static native is the class, and a decoder other than the one named is untouched. */
    @Test
    public void initialisersStoreTheHandleInTheDecoderTheyAreGiven() throws Exception {
        byte[] bytes = threeFrames();
        KavroAGIFDecoder named = new KavroAGIFDecoder();
        KavroAGIFDecoder other = new KavroAGIFDecoder();
        KavroAGIFDecoder.nativeInitByteArrayHandle(named, bytes, bytes.length);
        assertNotEquals(0, named.mHandle);
        assertEquals(0, other.mHandle);
        assertEquals(3, named.nativeGetNumOfFrame(named.mHandle));
        assertEquals(1, named.nativeFinish(named.mHandle));

        File file = File.createTempFile("kavro-agif", ".gif");
        try {
            Files.write(file.toPath(), bytes);
            KavroAGIFDecoder.nativeInitHandle(other, file.getPath());
            assertNotEquals(0, other.mHandle);
            assertEquals(3, other.nativeGetNumOfFrame(other.mHandle));
            assertEquals(1, other.nativeFinish(other.mHandle));
        } finally {
            file.delete();
        }
        // No decoder object: nothing is opened and nothing is stored.
        KavroAGIFDecoder.nativeInitByteArrayHandle(null, bytes, bytes.length);
        KavroAGIFDecoder.nativeInitHandle(null, "missing.gif");
        assertEquals(liveAtStart, NativeProbe.liveObjects());
    }
}
