package com.kavrolabs.agifEncoder;

import android.graphics.Bitmap;
import java.io.ByteArrayOutputStream;
import java.io.FileDescriptor;

/**
 * Animated GIF encoder; the native record's address lives in {@link #mHandle}.
 *
 * <p>{@link #nativeInitHandle} stores a new handle in the encoder it is given (or sets up again
 * the one it already holds); every other method takes that handle value and does nothing for 0.
 * One encode: the setters, a start ({@link #nativeStart} with a path, {@link #nativeStartFD}
 * with an open descriptor), one add per frame, then {@link #nativeFinish}. The handle can be
 * started again afterwards.
 */
public class KavroAGIFEncoder {
    static {
        System.loadLibrary("kavrocodec");
    }

    /** Address of the native encoder handle; 0 when there is none. */
    public long mHandle;

    public static native void nativeInitHandle(KavroAGIFEncoder encoder);

    /** Frame delay in milliseconds (stored in hundredths of a second). */
    public static native void nativeSetDelay(long handle, int milliseconds);

    /** GIF disposal method of the frames; a negative value is ignored. */
    public static native void nativeSetDispose(long handle, int method);

    /** Per-channel difference below which a pixel counts as unchanged in automatic transparency. */
    public static native void nativeSetThreshold(long handle, int threshold);

    public static native void nativeSetTransPair(long handle, int flag);

    /** Loop count of the animation; a negative value is ignored. */
    public static native void nativeSetRepeat(long handle, int count);

    /** -1 none, 0 automatic inter-frame transparency, any other value alpha transparency. */
    public static native void nativeSetTransparent(long handle, int mode);

    public static native void nativeSetFrameRate(long handle, float framesPerSecond);

    /** Switches to the NeuQuant quantiser with this sample factor (at least 1). */
    public static native void nativeSetQuality(long handle, int quality);

    public static native void nativeSetDither(long handle, int flag);

    /** Has no effect. */
    public static native void nativeSetMaxTask(long handle, int count);

    /** Quantises frames added with the TP methods on this many workers (more than 1); 1 or 0. */
    public static native int nativeSetMaxTaskTP(long handle, int workers);

    public static native int nativeSetSize(long handle, int width, int height);

    public static native int nativeSetGlobalSize(long handle, int width, int height);

    public static native void nativeSetPosition(long handle, int left, int top);

    /** Largest frame, in pixels, that the parallel path takes. */
    public static native void setMaxResolution(long handle, int pixels);

    /** Mode 2 selects memory output; any other mode changes nothing and gives 1. */
    public static native int nativeSetWriteFunc(long handle, int mode);

    public static native boolean nativeStart(long handle, String path);

    public static native boolean nativeStartFD(long handle, FileDescriptor fileDescriptor);

    /** Adds a bitmap in RGBA_8888 or RGB_565. */
    public static native boolean nativeAddFrame(long handle, Bitmap bitmap);

    /** As {@link #nativeAddFrame}, on the parallel path when it is set up. */
    public static native boolean nativeAddFrameTP(long handle, Bitmap bitmap);

    /**
     * Adds one RGBA_8888 frame of the handle's frame size (set it first), one int per pixel with
     * the bytes R, G, B, A in memory order.
     */
    public static native boolean nativeAddIntBufferTP(long handle, int[] pixels);

    /** Has no effect; false. */
    public static native boolean nativeAddFrameMP(long handle, Bitmap bitmap);

    /** Writes the trailer and closes the output; the handle stays usable. */
    public static native boolean nativeFinish(long handle);

    // ---- Contact images: one JPEG, GIF or animated GIF turned into an animated GIF of a window ----

    /**
     * Scales the image at {@code source} to cover a {@code size} x {@code size} square (never
     * enlarging it) and writes the centred window as a GIF to {@code destination}. 1 after a JPEG
     * or a GIF whose frame count ran out first, 3 after a GIF decoded to its last frame, 0 on
     * failure (no file is written when no frame was decoded).
     */
    public static native int nativeMakeContactImage(String source, String destination, int size);

    /** As {@link #nativeMakeContactImage}, cutting the rectangle (x, y, w, h) of the image. */
    public static native int nativeMakeContactImageRect(String source, String destination, int x, int y, int w,
            int h);

    /**
     * As {@link #nativeMakeContactImageRect}, from the image decoded at decodedWidth x
     * decodedHeight (0: the image's own width or height).
     */
    public static native int nativeMakeContactResizeImageRect(String source, String destination, int decodedWidth,
            int decodedHeight, int x, int y, int w, int h);

    /**
     * The transcode of {@link #nativeMakeContactImage} over the first {@code length} bytes of
     * {@code data}; quantiser flag 0 selects NeuQuant, any other value Wu. The stream holds the
     * GIF ending with its trailer byte 0x3B, or only the byte 0x3B (";") when the transcode failed
     * or the GIF would exceed 14,000,000 bytes; null only when the stream cannot be made.
     */
    public static native ByteArrayOutputStream nativeMakeContactBuffer(byte[] data, int length, int size,
            int quantiserFlag);

    /** The byte-stream form of {@link #nativeMakeContactImageRect}. */
    public static native ByteArrayOutputStream nativeMakeContactRectBuffer(byte[] data, int length,
            int quantiserFlag, int x, int y, int w, int h);

    /** The byte-stream form of {@link #nativeMakeContactResizeImageRect}. */
    public static native ByteArrayOutputStream nativeMakeContactRectResizeBuffer(byte[] data, int length,
            int quantiserFlag, int decodedWidth, int decodedHeight, int x, int y, int w, int h);
}
