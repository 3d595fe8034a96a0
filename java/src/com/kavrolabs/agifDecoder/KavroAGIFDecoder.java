package com.kavrolabs.agifDecoder;

import android.graphics.Bitmap;

/**
 * Animated GIF decoder; the native decoding context's address lives in {@link #mHandle}.
 *
 * <p>Open a GIF with {@link #nativeInitHandle} or {@link #nativeInitByteArrayHandle}, which
 * are given the decoder object (the handle is then in its {@link #mHandle}, 0 when the input
 * is not a GIF), decode frame after frame into an RGBA_8888 bitmap with
 * {@link #nativeDecodeFrame} (1 while frames follow, 3 for the last, 0 on error; the call
 * after the last starts at the first frame again), and release everything with
 * {@link #nativeFinish}.
 */
public class KavroAGIFDecoder {
    static {
        System.loadLibrary("kavrocodec");
    }

    /** Address of the native decoding context; 0 when there is none. */
    public long mHandle;

    /**
     * Opens the GIF file at {@code path}; stores the handle (0 on failure) in the {@link #mHandle}
     * of {@code decoder}.
     */
    public static native void nativeInitHandle(KavroAGIFDecoder decoder, String path);

    /**
     * Opens a private copy of the first {@code size} bytes of {@code data}; stores the handle in
     * the {@link #mHandle} of {@code decoder} (nothing is stored for a null array).
     */
    public static native void nativeInitByteArrayHandle(KavroAGIFDecoder decoder, byte[] data, int size);

    /** The number of frames detection found. */
    public native int nativeGetNumOfFrame(long handle);

    /** Total display time after opening, the last decoded frame's delay after a decode (ms). */
    public native int nativeGetDelay(long handle);

    /** Width of the logical screen. */
    public native int nativeGetWidth(long handle);

    /** Height of the logical screen. */
    public native int nativeGetHeight(long handle);

    /**
     * Decodes the next frame into the bitmap (RGBA_8888, rows of exactly width x 4 bytes),
     * fitted to its size: 1 more frames follow, 3 the last frame, 0 on error.
     */
    public native int nativeDecodeFrame(long handle, Bitmap bitmap);

    /** Releases the context: 1, or 0 for a handle that is 0 or already finished. */
    public native int nativeFinish(long handle);
}
