// Demo step: read JPEG headers, EXIF metadata and embedded thumbnails, and
// entropy-decode every MCU of the first scan.
//
// Every JPEG named on the command line (without any, the EXIF fixtures of the test
// tree) is parsed; the frame, tables, EXIF fields, thumbnail location and a summary
// of the decoded coefficients go to jpeg.txt.
#include "demo_registry.h"

#include "tests/jpeg/support/scan_harness.h"
#include "jpeg/entropy/entropy.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace kavro_jpeg_test;

namespace {

// The range test guards the six-entry table, so a value outside 0 to 5 prints as "?" and does not
// index past its end.
const char* colorName(int cs) {
    static const char* names[] = {"undetermined", "gray", "RGB", "YCbCr", "CMYK", "YCCK"};
    return cs >= 0 && cs <= 5 ? names[cs] : "?";
}

// Builds the report text for one file. The same bytes are opened three times, for the scan, the
// EXIF reader and the thumbnail search, so each starts from its own input. An unreadable header
// ends the report early, while missing EXIF data, GPS data or thumbnail just leaves out its line.
std::string describe(const std::string& path) {
    std::vector<uint8_t> bytes = readAll(path);
    char line[512];
    std::string text = path + "\n";
    auto in = Input::memory(bytes);
    if (in == nullptr) return text + "  cannot open\n";
    Scan scan(*in);
    if (!scan.parsed()) return text + "  header refused\n";
    const JpegDecoder* d = scan.d;
    std::snprintf(line, sizeof line, "  %s frame %u x %u, %u component(s), %s, restart interval %u\n",
                  d->markerRecord->frameKind == 2 ? "progressive" : "sequential", d->frameWidth, d->frameHeight,
                  d->componentCount, colorName(d->colorSpace), d->restartInterval);
    text += line;
    for (int c = 0; c < d->componentCount; ++c) {
        std::snprintf(line, sizeof line, "  component %d: id %u, sampling %ux%u, quantisation table %u\n", c,
                      d->components[c].id, d->components[c].h, d->components[c].v, d->components[c].quantSelector);
        text += line;
    }

    auto meta = Input::memory(bytes);
    if (ExifInfo* e = FENKJ_CreatExifInfo(meta->ctx)) {
        // Absent strings are null and need a substitute, because %s must not get a null pointer.
        // snprintf cuts the text at the buffer size, so long metadata strings cannot overrun line.
        std::snprintf(line, sizeof line, "  EXIF: make \"%s\", model \"%s\", orientation %u, taken %s\n",
                      e->make ? e->make : "", e->model ? e->model : "", e->orientation,
                      e->dateTimeOriginal ? e->dateTimeOriginal : "-");
        text += line;
        if (e->gps != nullptr) {
            const ExifRational* lat = e->gps->latitude;
            // An empty reference is printed as '?': a zero byte written by %c would end the C
            // string there, and the append below would lose the coordinates.
            std::snprintf(line, sizeof line, "  GPS: latitude %c %u/%u %u/%u %u/%u\n", e->gps->latitudeRef[0] ? e->gps->latitudeRef[0] : '?',
                          lat[0].num, lat[0].den, lat[1].num, lat[1].den, lat[2].num, lat[2].den);
            text += line;
        }
        FENKJ_DestroyExifInfo(e);
    }
    auto locator = Input::memory(bytes);
    // Zeroed first, so found and the sizes have defined values whatever the parse fills in.
    FileHeaderInfo info{};
    if (FENKJ_ParseFileHeader(&locator->sb, 8, &info) == FENKJ_STATUS_OK && info.thumbnail.found) {
        std::snprintf(line, sizeof line, "  thumbnail: kind %u, %u x %u, %u bytes at offset %u\n", info.thumbnail.kind,
                      info.thumbnail.width, info.thumbnail.height, info.thumbnail.size, info.thumbnail.offset);
        text += line;
    }

    // Only frames of kind 1 are entropy-decoded here. For a progressive frame, kind 2, the report
    // ends with the metadata lines.
    if (d->markerRecord->frameKind == 1 && scan.setup()) {
        auto t0 = std::chrono::steady_clock::now();
        size_t mcus = 0, nonZero = 0;
        for (uint32_t row = 0; row < scan.mcuRows(); ++row)
            for (uint32_t col = 0; col < scan.mcusPerRow(); ++col) {
                scan.at(row, col);
                if (scan.run(FENKJ_DecodeMcu) == 0) row = scan.mcuRows();
                else ++mcus;
                // Counts are taken after every MCU because the loop reads blockStore from its
                // start each time. Each block has 64 coefficients, so an MCU of 6 blocks means 384
                // values to test.
                for (size_t k = 0; k < scan.d->blocksPerMcu * 64u; ++k) nonZero += scan.blockStore[k] != 0;
            }
        // The duration is in seconds as a double, so 1e3 turns it into milliseconds. It covers the
        // coefficient counting as well as the decoding.
        double ms = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e3;
        std::snprintf(line, sizeof line, "  first scan: %zu of %u MCUs decoded, %zu non-zero coefficients, %.2f ms\n",
                      mcus, scan.mcuRows() * scan.mcusPerRow(), nonZero, ms);
        text += line;
    }
    return text;
}

}  // namespace

KAVRO_DEMO_STEP(demoJpeg, 60, "JPEG: headers, EXIF metadata, thumbnails and entropy decoding") {
    std::vector<std::string> inputs;
    for (const std::string& path : context.inputs) {
        std::vector<uint8_t> head = readAll(path);
        // The command-line files are shared by all steps, so those without the JPEG start bytes FF
        // D8 are passed over. The size test comes first to keep both reads in bounds.
        if (head.size() > 2 && head[0] == 0xFF && head[1] == 0xD8) inputs.push_back(path);
    }
    // Also reached when files were named but none of them is a JPEG.
    if (inputs.empty()) {
        for (const char* name : {"exif_intel.jpg", "exif_motorola.jpg", "exif_plain.jpg"})
            inputs.push_back(std::string(KAVRO_DEMO_SOURCE_DIR) + "/tests/jpeg/fixtures/" + name);
    }
    std::string report;
    for (const std::string& path : inputs) report += describe(path);
    std::string out = context.outputDir + "/jpeg.txt";
    FILE* f = std::fopen(out.c_str(), "w");
    if (f == nullptr) return false;
    std::fputs(report.c_str(), f);
    std::fclose(f);
    std::printf("%s", report.c_str());
    return true;
}
