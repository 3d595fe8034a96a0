package com.kavrolabs.agifDecoder;

/** Animated GIF decoder; the native decoding context's address lives in {@link #mHandle}. */
public class KavroAGIFDecoder {
    static {
        System.loadLibrary("kavrocodec");
    }

    /** Address of the native decoding context; 0 when there is none. */
    public long mHandle;
}
