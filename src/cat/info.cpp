#include "info.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "cat_io.h"
#include "md5.h"
#include "range.h"
#include "report.h"
#include "sndlift/reader.h"
#include "sndlift/text.h"

namespace sndcat {

namespace {

// The order fixes the indices describe writes to: values[0] is the path and values[11] the status,
// which printInfo also sends to standard error on failure.
constexpr const char* kColumns[] = {
    "path", "container", "coding", "bits", "byte_order", "data", "channels", "rate",
    "header_frames", "frames", "seconds", "status",
};

struct InfoRow {
    // Sized from kColumns, so a new column gets a slot by itself, but the indices in describe must
    // be shifted by hand.
    std::string values[std::size(kColumns)];  // "-" where not known
    std::string md5 = "-";
    // The status text alone cannot tell: warnings fill it too, and a file with warnings still
    // counts as read.
    bool failed = false;
};

// The MD5 of every sample as 16-bit little-endian linear PCM, interleaved:
// the MD5 signature a 16-bit FLAC file of these samples carries.
std::string samplesMd5(sndlift::Reader& reader) {
    // Starts at the first frame wherever earlier use of the reader left it.
    reader.seek(0);
    const std::size_t channels = static_cast<std::size_t>(reader.facts().channels);
    constexpr std::size_t kFrames = 1 << 16;
    std::vector<std::int16_t> buffer(kFrames * channels);
    Md5 md5;
    // The reader counts in frames, so both the swap and the digest multiply by the channel count;
    // zero frames end the loop.
    while (std::size_t got = reader.read(buffer.data(), kFrames, sndlift::SampleFormat::Int16)) {
        // The digest runs over the bytes as they lie in memory, so a big-endian host must swap
        // them first to get the same result.
        if constexpr (std::endian::native == std::endian::big) {
            for (std::size_t i = 0; i < got * channels; ++i)
                buffer[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(buffer[i]) << 8 |
                                                      static_cast<std::uint16_t>(buffer[i]) >> 8);
        }
        md5.update(buffer.data(), got * channels * sizeof(std::int16_t));
    }
    return md5.finishHex();
}

InfoRow describe(const std::string& file, bool wantMd5) {
    InfoRow row;
    for (auto& v : row.values) v.assign(1, '-');
    row.values[0] = file;
    std::string& status = row.values[11];
    try {
        CatInput input(file, true);
        sndlift::Reader& reader = input.reader();
        const sndlift::Facts& f = reader.facts();
        row.values[1] = "sphere";
        row.values[2] = sndlift::codingName(f.coding);
        row.values[3] = std::to_string(8 * f.sampleBytes);
        if (!f.byteOrder.empty()) row.values[4] = f.byteOrder;
        row.values[5] = f.shorten ? "shorten" : "stored";
        row.values[6] = std::to_string(f.channels);
        row.values[7] = std::to_string(f.sampleRate);
        row.values[8] = std::to_string(f.headerSampleCount);
        const std::int64_t frames = reader.frameCount();
        row.values[9] = std::to_string(frames);
        row.values[10] = secondsText(frames, f.sampleRate);
        if (wantMd5) row.md5 = samplesMd5(reader);
        status = "ok";
        if (!reader.warnings().empty()) {
            status.clear();
            for (const auto& w : reader.warnings()) {
                if (!status.empty()) status += "; ";
                status += w;
            }
        }
    } catch (const sndlift::Error& e) {
        // The engine names a file it does not take for a SPHERE file so.
        constexpr std::string_view kNotSphere = " is not a NIST SPHERE file";
        const std::string_view what = e.what();
        if (what.size() > kNotSphere.size() && what.substr(what.size() - kNotSphere.size()) == kNotSphere)
            row.values[1] = "not-sphere";
        else
            row.values[1] = "sphere";
        status = e.what();  // the engine's line names the file
        row.failed = true;
    } catch (const CatFailure& e) {
        status = e.what();  // the input could not be opened or copied; the line names it
        row.failed = true;
    } catch (const std::exception& e) {
        status = (file == "-" ? std::string(kStdinName) : file) + ": " + e.what();
        row.failed = true;
    }
    return row;
}

}  // namespace

bool printInfo(const std::vector<std::string>& files, bool wantMd5) {
    // Values are escaped by tableRow (a file name may hold tabs, line feeds
    // and other control characters, which would break the table).
    std::vector<std::string> header(std::begin(kColumns), std::end(kColumns));
    if (wantMd5) header.push_back("md5");
    std::fputs(sndlift::tableRow(header).c_str(), stdout);
    bool allOk = true;
    for (const auto& file : files) {
        const InfoRow row = describe(file, wantMd5);
        std::vector<std::string> values(std::begin(row.values), std::end(row.values));
        if (wantMd5) values.push_back(row.md5);
        std::fputs(sndlift::tableRow(values).c_str(), stdout);
        pio::flushStandardOutput();
        if (row.failed) {
            report(row.values[11]);
            allOk = false;
        }
    }
    return allOk;
}

}  // namespace sndcat
