package com.kavrolabs.platform;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import android.graphics.Bitmap;
import com.kavrolabs.testsupport.NativeProbe;
import java.io.File;
import org.junit.Test;

public class PlatformJniTest {
    @Test
    public void libraryLoadsAndLogsAFailedOpenUnderJstat() throws Exception {
        NativeProbe.logEcho(false);
        NativeProbe.logClear();
        File missing = new File(System.getProperty("java.io.tmpdir"), "kavro-missing-" + System.nanoTime());
        assertEquals(1, NativeProbe.openFileFails(missing.getPath()));
        assertEquals(1, NativeProbe.logCount());
        assertEquals("4|JSTAT|" + missing.getPath() + " : 2 open fail", NativeProbe.logLine(0));
        NativeProbe.logEcho(true);
    }

    @Test
    public void bitmapStandInLocksFillsAndCountsUnlocks() {
        Bitmap bitmap = Bitmap.create(3, 2, Bitmap.FORMAT_RGBA_8888);
        assertEquals(0, NativeProbe.fillBitmap(bitmap, 0x5a));
        assertEquals(0x5a5a5a5a, bitmap.getArgb(2, 1));
        assertEquals(1, bitmap.lockCount);
        assertTrue(bitmap.locksBalanced());

        bitmap.failNextLock = true;
        assertTrue(NativeProbe.fillBitmap(bitmap, 0) < 0);
        assertEquals(1, bitmap.lockCount);
        assertEquals(0x5a5a5a5a, bitmap.getArgb(0, 0));
        // The flag is one-shot.
        assertEquals(0, NativeProbe.fillBitmap(bitmap, 1));
        assertEquals(2, bitmap.lockCount);

        // An unlock without a lock is tolerated.
        assertEquals(0, NativeProbe.unlockOnly(bitmap));
        assertEquals(3, bitmap.unlockCount);
    }

    @Test
    public void threadPoolRunsFromTheJvm() {
        assertEquals(50, NativeProbe.runPool(4, 50));
        assertEquals(0, NativeProbe.liveObjects());
    }
}
