package com.kavrolabs.agifEncoder;

/** Animated GIF encoder; the native record's address lives in {@link #mHandle}. */
public class KavroAGIFEncoder {
    static {
        System.loadLibrary("kavrocodec");
    }

    /** Address of the native encoder handle; 0 when there is none. */
    public long mHandle;
}
