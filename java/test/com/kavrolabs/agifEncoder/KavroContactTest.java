package com.kavrolabs.agifEncoder;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;

import com.kavrolabs.testsupport.ContactProbe;
import com.kavrolabs.testsupport.NativeProbe;
import java.awt.image.BufferedImage;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.file.Files;
import java.util.Iterator;
import java.util.List;
import java.util.Random;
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

/** The six contact natives through the real ByteArrayOutputStream; javax.imageio reads the results. */
public class KavroContactTest {
    @Rule public TemporaryFolder folder = new TemporaryFolder();

    private static final byte[] FAILURE_STREAM = {0x3B};

    @Before
    public void quiet() {
        NativeProbe.ensureLoaded();
        NativeProbe.logEcho(false);
    }

    @After
    public void loud() {
        NativeProbe.logEcho(true);
    }

    /** A JPEG written by javax.imageio: smooth gradients, a few edges and, when asked, noise. */
    private File jpeg(String name, int w, int h, boolean noisy) throws IOException {
        BufferedImage image = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
        Random random = new Random(5);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                int r = x * 255 / w, g = y * 255 / h, b = ((x / 16 + y / 16) % 2) * 120 + 60;
                if (noisy) {
                    r = (r + random.nextInt(64)) & 255;
                    g = (g + random.nextInt(64)) & 255;
                    b = (b + random.nextInt(64)) & 255;
                }
                image.setRGB(x, y, r << 16 | g << 8 | b);
            }
        }
        File file = folder.newFile(name);
        assertTrue(ImageIO.write(image, "jpg", file));
        return file;
    }

    /** An animated GIF written by the library's encoder: `frames` full frames, 50 ms apart in delay. */
    private File gif(String name, int w, int h, int frames) throws IOException {
        return gif(name, w, h, frames, false);
    }

    private File gif(String name, int w, int h, int frames, boolean noisy) throws IOException {
        Random random = new Random(9);
        KavroAGIFEncoder encoder = new KavroAGIFEncoder();
        KavroAGIFEncoder.nativeInitHandle(encoder);
        long handle = encoder.mHandle;
        File file = folder.newFile(name);
        KavroAGIFEncoder.nativeSetRepeat(handle, 0);
        assertEquals(1, KavroAGIFEncoder.nativeSetSize(handle, w, h));
        assertTrue(KavroAGIFEncoder.nativeStart(handle, file.getPath()));
        for (int t = 0; t < frames; t++) {
            KavroAGIFEncoder.nativeSetDelay(handle, 50 * (t + 1));
            int[] pixels = new int[w * h];
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++) {
                    int r = (x * 7 + t * 40) & 255, g = (y * 5) & 255, b = ((x + y) * 3) & 255;
                    if (noisy) {
                        r = (r + random.nextInt(96)) & 255;
                        g = (g + random.nextInt(96)) & 255;
                    }
                    pixels[y * w + x] = r | g << 8 | b << 16 | 0xff << 24;
                }
            }
            assertTrue(KavroAGIFEncoder.nativeAddIntBufferTP(handle, pixels));
        }
        assertTrue(KavroAGIFEncoder.nativeFinish(handle));
        return file;
    }

    private static IIOMetadataNode child(Node parent, String name) {
        for (Node n = parent.getFirstChild(); n != null; n = n.getNextSibling()) {
            if (n.getNodeName().equals(name)) return (IIOMetadataNode) n;
        }
        return null;
    }

    /** The logical screen size of a GIF. */
    private static int[] screenOf(File file) throws IOException {
        try (ImageInputStream in = ImageIO.createImageInputStream(file)) {
            Iterator<ImageReader> readers = ImageIO.getImageReadersByFormatName("gif");
            ImageReader reader = readers.next();
            reader.setInput(in);
            Node root = reader.getStreamMetadata().getAsTree("javax_imageio_gif_stream_1.0");
            IIOMetadataNode screen = child(root, "LogicalScreenDescriptor");
            int[] size = {
                Integer.parseInt(screen.getAttribute("logicalScreenWidth")),
                Integer.parseInt(screen.getAttribute("logicalScreenHeight"))
            };
            reader.dispose();
            return size;
        }
    }

    private static byte[] bytesOf(File file) throws IOException {
        return Files.readAllBytes(file.toPath());
    }

    private File written(String name, byte[] bytes) throws IOException {
        File file = new File(folder.getRoot(), name);
        Files.write(file.toPath(), bytes);
        return file;
    }

    @Test
    public void jpegCoverIsOneWindowFrameOfASecondWithoutLoopAndTheStreamIsTheFile() throws IOException {
        File source = jpeg("in.jpg", 200, 100, false);
        File out = new File(folder.getRoot(), "out.gif");
        assertEquals(1, KavroAGIFEncoder.nativeMakeContactImage(source.getPath(), out.getPath(), 80));
        assertArrayEquals(new int[] {80, 80}, screenOf(out));
        List<KavroAGIFEncoderTest.GifFrame> frames = KavroAGIFEncoderTest.readGif(out);
        assertEquals(1, frames.size());
        assertEquals(100, frames.get(0).delay);
        assertEquals(-1, frames.get(0).loopCount);
        assertEquals(80, frames.get(0).image.getWidth());
        assertEquals(80, frames.get(0).image.getHeight());

        byte[] data = bytesOf(source);
        ByteArrayOutputStream stream = KavroAGIFEncoder.nativeMakeContactBuffer(data, data.length, 80, 0);
        assertNotNull(stream);
        assertArrayEquals(bytesOf(out), stream.toByteArray());
    }

    @Test
    public void photoContactFarBelowHalfItsSize() throws IOException {
        File source = jpeg("photo.jpg", 640, 480, false);
        File out = new File(folder.getRoot(), "photo.gif");
        assertEquals(1, KavroAGIFEncoder.nativeMakeContactImage(source.getPath(), out.getPath(), 64));
        assertArrayEquals(new int[] {64, 64}, screenOf(out));
        byte[] data = bytesOf(source);
        assertArrayEquals(bytesOf(out), KavroAGIFEncoder.nativeMakeContactBuffer(data, data.length, 64, 0).toByteArray());
    }

    @Test
    public void rectangleAndResizeMethodsKeepEachFramesDelayAndMatchTheirStreams() throws IOException {
        File source = gif("in.gif", 120, 90, 3);
        byte[] data = bytesOf(source);
        File rect = new File(folder.getRoot(), "rect.gif");
        assertEquals(3, KavroAGIFEncoder.nativeMakeContactImageRect(source.getPath(), rect.getPath(), 20, 10, 64, 48));
        assertArrayEquals(new int[] {64, 48}, screenOf(rect));
        List<KavroAGIFEncoderTest.GifFrame> frames = KavroAGIFEncoderTest.readGif(rect);
        assertEquals(3, frames.size());
        for (int t = 0; t < 3; t++) {
            assertEquals(5 * (t + 1), frames.get(t).delay);
            assertEquals(0, frames.get(t).left);
            assertEquals(0, frames.get(t).top);
        }
        assertArrayEquals(bytesOf(rect),
                KavroAGIFEncoder.nativeMakeContactRectBuffer(data, data.length, 0, 20, 10, 64, 48).toByteArray());

        File resized = new File(folder.getRoot(), "resized.gif");
        assertEquals(3, KavroAGIFEncoder.nativeMakeContactResizeImageRect(
                source.getPath(), resized.getPath(), 60, 45, 10, 5, 40, 30));
        assertArrayEquals(new int[] {40, 30}, screenOf(resized));
        assertArrayEquals(bytesOf(resized), KavroAGIFEncoder.nativeMakeContactRectResizeBuffer(
                data, data.length, 0, 60, 45, 10, 5, 40, 30).toByteArray());
        // The caller's array is handed back unchanged.
        assertArrayEquals(bytesOf(source), data);
    }

    @Test
    public void quantiserFlagOneGivesAnotherEncodingOfTheSameWindow() throws IOException {
        byte[] data = bytesOf(jpeg("in.jpg", 160, 120, false));
        byte[] neuQuant = KavroAGIFEncoder.nativeMakeContactBuffer(data, data.length, 64, 0).toByteArray();
        byte[] wu = KavroAGIFEncoder.nativeMakeContactBuffer(data, data.length, 64, 1).toByteArray();
        assertFalse(java.util.Arrays.equals(neuQuant, wu));
        for (byte[] gifBytes : new byte[][] {neuQuant, wu}) {
            BufferedImage image = ImageIO.read(new ByteArrayInputStream(gifBytes));
            assertEquals(64, image.getWidth());
            assertEquals(64, image.getHeight());
        }
    }

    @Test
    public void streamOfSeveralChunksArrivesWhole() throws IOException {
        // Noise keeps the GIF above 1,000,000 bytes: several chunks and the trailer.
        File source = gif("big.gif", 1400, 1000, 1, true);
        byte[] data = bytesOf(source);
        File out = new File(folder.getRoot(), "big.gif");
        assertEquals(3, KavroAGIFEncoder.nativeMakeContactImageRect(source.getPath(), out.getPath(), 0, 0, 1400, 1000));
        byte[] file = bytesOf(out);
        assertTrue("size " + file.length, file.length > 1000000);
        byte[] stream = KavroAGIFEncoder.nativeMakeContactRectBuffer(data, data.length, 0, 0, 0, 1400, 1000).toByteArray();
        assertArrayEquals(file, stream);
    }

    @Test
    public void refusedInputsGiveTheOneByteStreamOrZeroWithoutAnException() throws IOException {
        byte[] data = bytesOf(gif("in.gif", 40, 30, 2));
        byte[] junk = new byte[256];
        java.util.Arrays.fill(junk, (byte) 0x5A);
        ByteArrayOutputStream[] streams = {
            KavroAGIFEncoder.nativeMakeContactBuffer(null, 10, 20, 0),
            KavroAGIFEncoder.nativeMakeContactBuffer(data, 0, 20, 0),
            KavroAGIFEncoder.nativeMakeContactBuffer(data, -1, 20, 0),
            KavroAGIFEncoder.nativeMakeContactBuffer(data, data.length + 1, 20, 0),
            KavroAGIFEncoder.nativeMakeContactBuffer(junk, junk.length, 20, 0),
            KavroAGIFEncoder.nativeMakeContactBuffer(data, data.length, 0, 0),
            KavroAGIFEncoder.nativeMakeContactRectBuffer(data, data.length, 0, -1, 0, 10, 10),
            KavroAGIFEncoder.nativeMakeContactRectBuffer(data, data.length, 1, 31, 0, 10, 10),
            KavroAGIFEncoder.nativeMakeContactRectResizeBuffer(data, data.length, 0, -40, 30, 0, 0, 10, 10),
            KavroAGIFEncoder.nativeMakeContactRectResizeBuffer(null, 5, 0, 0, 0, 0, 0, 10, 10),
        };
        for (ByteArrayOutputStream s : streams) {
            assertNotNull(s);
            assertArrayEquals(FAILURE_STREAM, s.toByteArray());
        }
        File out = new File(folder.getRoot(), "out.gif");
        String path = written("in.gif", data).getPath();
        assertEquals(0, KavroAGIFEncoder.nativeMakeContactImage(null, out.getPath(), 20));
        assertEquals(0, KavroAGIFEncoder.nativeMakeContactImage(path, null, 20));
        assertEquals(0, KavroAGIFEncoder.nativeMakeContactImageRect(null, null, 0, 0, 1, 1));
        assertEquals(0, KavroAGIFEncoder.nativeMakeContactImageRect(path, out.getPath(), 0, 0, 41, 1));
        assertEquals(0, KavroAGIFEncoder.nativeMakeContactResizeImageRect(path, null, 0, 0, 0, 0, 1, 1));
        assertEquals(0, KavroAGIFEncoder.nativeMakeContactImage(written("junk.bin", junk).getPath(), out.getPath(), 20));
        assertFalse(out.exists());
    }

    @Test
    public void encodeCallBackProcHandsTheGifToAJavaStream() throws IOException {
        int w = 24, h = 16;
        int[] pixels = new int[w * h];
        for (int i = 0; i < pixels.length; i++) pixels[i] = (i * 8) & 255 | ((i * 3) & 255) << 8 | 0xff << 24;
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        assertEquals(1, ContactProbe.encodeToStream(out, pixels, w, h));
        BufferedImage image = ImageIO.read(new ByteArrayInputStream(out.toByteArray()));
        assertEquals(w, image.getWidth());
        assertEquals(h, image.getHeight());
        OutputStream throwing = new OutputStream() {
            @Override
            public void write(int b) throws IOException {
                throw new IOException("refused");
            }
        };
        assertEquals(5, ContactProbe.callbackRefusals(throwing));
    }
}
