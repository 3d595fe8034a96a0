package com.kavrolabs.testsupport;

import java.io.OutputStream;

/** Test-only natives around the transcoder's Java write callback. */
public final class ContactProbe {
    static {
        System.loadLibrary("kavrocodec");
        System.loadLibrary("kavro_jni_probe");
    }

    private ContactProbe() {}

    /**
     * Encodes one RGBA frame (bytes R, G, B, A in each int's memory order) with the encoder's
     * output going through EncodeCallBackProc to {@code stream}; 1 when every step succeeded.
     */
    public static native int encodeToStream(OutputStream stream, int[] pixels, int width, int height);

    /** The callback's refusals (no sink, no words, no bytes, a throwing write); 5 when all held. */
    public static native int callbackRefusals(OutputStream throwing);
}
