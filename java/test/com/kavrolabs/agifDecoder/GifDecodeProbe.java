package com.kavrolabs.agifDecoder;

/** Test natives: the same decode through the library's exported C interface. */
public final class GifDecodeProbe {
    static {
        System.loadLibrary("kavrocodec");
        System.loadLibrary("kavro_jni_probe");
    }

    private GifDecodeProbe() {}

    /**
     * Every frame of {@code gif} decoded at width x height, one after the other (pixels as
     * native-order ints), followed by the result of each call; null when the bytes do not open.
     */
    public static native int[] decodeAll(byte[] gif, int width, int height);
}
