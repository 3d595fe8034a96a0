package com.kavrolabs.testsupport;

import android.graphics.Bitmap;

/** Test-only natives that read the stand-ins' state and exercise the library directly. */
public final class NativeProbe {
    static {
        System.loadLibrary("kavrocodec");
        System.loadLibrary("kavro_jni_probe");
    }

    private NativeProbe() {}

    public static native int logCount();

    /** Line i as "priority|tag|text", or null. */
    public static native String logLine(int index);

    public static native void logClear();

    public static native void logEcho(boolean enabled);

    public static native int liveObjects();

    /** 1 when the library's file open of {@code path} reports its -1 failure value. */
    public static native int openFileFails(String path);

    /** Locks the bitmap, fills every byte with {@code value}, unlocks; the lock result. */
    public static native int fillBitmap(Bitmap bitmap, int value);

    /** Unlocks without a lock; the unlock result. */
    public static native int unlockOnly(Bitmap bitmap);

    /** Runs {@code tasks} tasks on a pool of {@code workers}; the number that ran. */
    public static native int runPool(int workers, int tasks);

    public static void ensureLoaded() {}
}
