/*
 * Encodes integer samples as a Shorten bit stream and records, beside it, the values a decoder
 * would hand on. ShortenBits packs the codes; ShortenEncoder maps samples to working values,
 * predicts them from each channel's history, writes the residuals and then updates history and
 * means as a decoder does. Blocks go round the channels in turn, and a new block length or shift
 * holds for the blocks after it. The remaining functions encode whole signals, wrap streams in
 * SPHERE files and make repeatable test signals.
 */
#include "shorten_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "engine/ulaw_tables/pcm2ulaw.h"
#include "engine/ulaw_tables/ulaw_tables.h"
#include "test_support.h"

namespace ts {

// ---------------------------------------------------------------------------
// Bits.

void ShortenBits::bits(uint32_t value, int n) {
    if (n <= 0) return;
    // A shift of 1u by 32 is undefined, so the full width bypasses the mask.
    const uint64_t v = n >= 32 ? value : (value & ((1u << n) - 1));
    // At most 7 bits wait between calls, so 32 more fit easily in the 64-bit accumulator.
    acc_ = (acc_ << n) | v;
    nacc_ += n;
    total_ += static_cast<uint64_t>(n);
    while (nacc_ >= 8) {
        done_.push_back(static_cast<char>((acc_ >> (nacc_ - 8)) & 0xFF));
        nacc_ -= 8;
    }
    acc_ &= (1ULL << nacc_) - 1;
}

void ShortenBits::zeros(uint64_t n) {
    for (; n >= 32; n -= 32) bits(0, 32);
    bits(0, static_cast<int>(n));
}

// With n = 2 and value 9 the quotient is 2 and the remainder 1, giving 00, the stop bit 1, then
// 01. The upper bits of value need no clearing, because bits() masks them. Above n = 32 the
// remainder is written as zeros plus 32 bits, which suits values below 2^32.
void ShortenBits::uvar(uint32_t n, uint64_t value) {
    const uint64_t q = n >= 64 ? 0 : value >> n;
    zeros(q);
    bits(1, 1);
    if (n > 32) {
        zeros(n - 32);
        bits(static_cast<uint32_t>(value), 32);
    } else {
        bits(static_cast<uint32_t>(value), static_cast<int>(n));
    }
}

// Folds the sign into the lowest bit: 0, -1, 1, -2 become 0, 1, 2, 3, and -3 becomes 5. That extra
// bit is why the remainder has n + 1 bits.
void ShortenBits::var(uint32_t n, int32_t value) {
    const uint32_t u = (static_cast<uint32_t>(value) << 1) ^ static_cast<uint32_t>(value >> 31);
    uvar(n + 1, u);
}

// For 256 the bit length is 9, written with uvar(2, 9), and then the value itself in 9 remainder
// bits. Zero has length 0 and still costs a stop bit in the second code.
void ShortenBits::ulong(uint32_t value) {
    const uint32_t width = static_cast<uint32_t>(std::bit_width(value));
    uvar(2, width);
    uvar(width, value);
}

// Padding counts the drained bytes too, so alignment refers to the whole body: after 5 drained
// bytes and 1 left, 2 zero bytes are added. The object is unchanged, so writing can go on
// afterwards.
std::string ShortenBits::bytes() const {
    std::string out = done_;
    if (nacc_ > 0) out.push_back(static_cast<char>((acc_ << (8 - nacc_)) & 0xFF));
    while ((drained_ + out.size()) % 4 != 0) out.push_back('\0');
    return out;
}

// An unfinished byte stays in acc_, as later bits still have to join it.
void ShortenBits::drain(std::string& out) {
    out += done_;
    drained_ += done_.size();
    done_.clear();
}

// ---------------------------------------------------------------------------
// Encoder.

namespace {

int32_t initialMean(unsigned type) {
    if (type == 2) return 128;
    if (type == 4 || type == 6) return 32768;
    return 0;
}

// Sample arithmetic goes through uint32_t so that overflow wraps modulo 2^32; in int32_t it would
// be undefined.
inline int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }
inline uint32_t u32(int32_t v) { return static_cast<uint32_t>(v); }

bool isRank(unsigned type) { return type == 0 || type == 8; }

// Column of each code in every row of the rank table.
const std::array<std::array<int, 256>, 13>& rankColumns() {
    // Built once by inverting ulaw_outward. The first index is the bit shift, so for the rank
    // types the shift must stay within 0 to 12.
    static const auto table = [] {
        std::array<std::array<int, 256>, 13> t{};
        for (int s = 0; s < 13; ++s)
            for (int col = 0; col < 256; ++col) t[static_cast<size_t>(s)][ulaw_outward[static_cast<size_t>(s)][static_cast<size_t>(col)]] = col;
        return t;
    }();
    return table;
}

uint32_t zigzag(int32_t r) { return (u32(r) << 1) ^ u32(r >> 31); }

// The residual width that codes these residuals in the fewest bits.
int bestWidth(const std::vector<int32_t>& r) {
    // A width w costs, for each residual, the quotient's zeros, a stop bit and w + 1 remainder
    // bits. The mean folded value gives a starting guess: a mean of 100 has 7 bits, so the guess
    // is 5 and widths 4 to 7 are compared. At w = 5 a folded value of 100 costs 1 + 5 + 2 = 8
    // bits. A tie keeps the smaller width.
    if (r.empty()) return 0;
    uint64_t sum = 0;
    for (int32_t v : r) sum += zigzag(v);
    const uint64_t mean = sum / r.size();
    const int guess = mean > 0 ? static_cast<int>(std::bit_width(mean)) - 2 : 0;
    int best = 0;
    uint64_t bestBits = UINT64_MAX;
    for (int w = std::max(0, guess - 1); w <= std::min(31, guess + 2); ++w) {
        uint64_t total = 0;
        for (int32_t v : r) total += (static_cast<uint64_t>(zigzag(v)) >> (w + 1)) + static_cast<uint64_t>(w) + 2;
        if (total < bestBits) {
            bestBits = total;
            best = w;
        }
    }
    return best;
}

// Autocorrelation and Levinson recursion, coefficients in 1/32 units.
std::vector<int32_t> lpcCoefficients(const std::vector<int32_t>& z, unsigned order) {
    std::vector<double> R(order + 1, 0.0);
    for (unsigned k = 0; k <= order; ++k)
        for (size_t i = k; i < z.size(); ++i) R[k] += static_cast<double>(z[i]) * z[i - k];
    std::vector<double> a(order + 1, 0.0);
    // An all-zero block has no energy to divide by and keeps zero coefficients. The recursion also
    // stops once the prediction error reaches 0.
    if (R[0] > 0) {
        double err = R[0];
        for (unsigned i = 1; i <= order && err > 0; ++i) {
            double acc = R[i];
            for (unsigned j = 1; j < i; ++j) acc -= a[j] * R[i - j];
            const double k = acc / err;
            // The update pairs a[j] with a[i - j], so both must be read from the old values.
            std::vector<double> prev = a;
            a[i] = k;
            for (unsigned j = 1; j < i; ++j) a[j] = prev[j] - k * prev[i - j];
            err *= (1 - k * k);
        }
    }
    // Rounded to 32nds, so 0.9 becomes 29, and limited to the 16-bit range.
    std::vector<int32_t> c(order);
    for (unsigned j = 0; j < order; ++j)
        c[j] = static_cast<int32_t>(std::clamp(std::lround(a[j + 1] * 32), -32768L, 32767L));
    return c;
}

}  // namespace

// At least three history values are kept because the third-order predictor reads that far back,
// even when maxOrder is 0. The preamble stays outside bits_, so that word padding counts the body
// alone. The order of the ulong calls is the header layout.
ShortenEncoder::ShortenEncoder(const ShortenParams& p)
    : p_(p), blockLength_(p.blockLength), historyLength_(std::max(3u, p.maxOrder)) {
    preamble_ = "ajkg";
    preamble_.push_back(static_cast<char>(p.version));
    bits_.ulong(p.type);
    bits_.ulong(p.channels);
    bits_.ulong(p.blockLength);
    bits_.ulong(p.maxOrder);
    bits_.ulong(p.meanCount);
    bits_.ulong(static_cast<uint32_t>(p.skip.size()));
    for (uint32_t b : p.skip) bits_.uvar(7, b);
    written_.resize(p.channels);
}

void ShortenEncoder::prepare() {
    // Made with the first block, so that headers no decoder could serve can
    // still be written.
    if (!ch_.empty()) return;
    ch_.resize(p_.channels);
    for (auto& c : ch_) {
        c.history.assign(historyLength_, 0);
        c.means.assign(p_.meanCount, initialMean(p_.type));
    }
}

// For the rank types a code becomes its column in the current shift's row, centred on 0. Type 8
// reserves -1 for code 127, so its lower columns move down by one: column 100 gives -28 for type 0
// but -29 for type 8. Other types just lose their low bits: with shift 2, 12 becomes 3, while 13
// throws because a decoder could not restore it.
int32_t ShortenEncoder::toWorking(int32_t v) const {
    if (isRank(p_.type)) {
        if (v < 0 || v > 255) throw std::invalid_argument("mu-law code out of range");
        if (p_.type == 8 && v == 127) return -1;
        const int col = rankColumns()[static_cast<size_t>(shift_)][static_cast<size_t>(v)];
        if (p_.type == 0 || col >= 128) return col - 128;
        return col - 129;
    }
    if (shift_ > 0 && (u32(v) & ((1u << shift_) - 1)) != 0)
        throw std::invalid_argument("value has bits that the bit shift drops");
    return v >> shift_;
}

// Exact inverse of toWorking under the same shift, which is how the recorded output matches the
// values given.
int32_t ShortenEncoder::fromWorking(int32_t w) const {
    if (isRank(p_.type)) {
        if (p_.type == 8 && w == -1) return 127;
        const int col = (p_.type == 8 && w < 0) ? w + 129 : w + 128;
        return ulaw_outward[static_cast<size_t>(shift_)][static_cast<size_t>(col)];
    }
    return wrap(u32(w) << shift_);
}

// Version 2 rounds by adding half the count: means summing to 10 over 4 entries give 12 / 4 = 3,
// otherwise 10 / 4 = 2. Its stored means are at full scale, so the result is shifted down to the
// working scale.
int32_t ShortenEncoder::channelMean(const Channel& ch) const {
    if (p_.meanCount == 0) return initialMean(p_.type);
    uint32_t sum = 0;
    for (int32_t m : ch.means) sum += u32(m);
    if (p_.version == 2) sum += p_.meanCount / 2;
    int32_t m = wrap(sum) / static_cast<int32_t>(p_.meanCount);
    if (p_.version == 2 && shift_ > 0) m >>= shift_;
    return m;
}

// The LPC branch of block() can't use this, as its order and coefficients go between the width and
// the residuals.
void ShortenEncoder::putResiduals(const std::vector<int32_t>& r, int width) {
    const int w = width >= 0 ? width : bestWidth(r);
    bits_.uvar(3, static_cast<uint32_t>(w));
    for (int32_t v : r) bits_.var(static_cast<uint32_t>(w), v);
}

void ShortenEncoder::block(const std::vector<int32_t>& values, int pred, unsigned lpcOrder, int width) {
    const unsigned n = blockLength_;
    // A wrong length, an unusable value or too high an LPC order throws before any bit of the
    // block is written.
    if (values.size() != n) throw std::invalid_argument("block of the wrong length");
    prepare();
    Channel& ch = ch_[channel_];
    const unsigned H = historyLength_;
    std::vector<int32_t> y(n);
    for (unsigned i = 0; i < n; ++i) y[i] = toWorking(values[i]);

    if (pred == kPredSilence) {
        for (int32_t v : y)
            if (v != 0) throw std::invalid_argument("silence block with non-zero values");
        // The command stands alone, with no width or residuals, yet the zeros still enter the
        // history and means.
        bits_.uvar(2, 8);
        finishBlock(ch, y);
        return;
    }

    // Taken before finishBlock adds this block, since a decoder knows only the earlier means at
    // this point.
    const int32_t m = channelMean(ch);
    // seq[H + i] is x[i]; seq[H - k] the history value x[-k].
    std::vector<int32_t> seq(ch.history);
    seq.insert(seq.end(), y.begin(), y.end());
    // Orders 1 to 3 continue the signal as a constant, a line and a parabola. After 10, 13, 17 the
    // value 22 leaves 5, then 22 - 21 = 1, then 22 - 22 = 0. Order 0 uses the running mean instead
    // of the neighbours.
    auto polyResiduals = [&](int order) {
        std::vector<int32_t> r(n);
        for (unsigned i = 0; i < n; ++i) {
            const size_t at = H + i;
            uint32_t prediction;
            switch (order) {
                case 0: prediction = u32(m); break;
                case 1: prediction = u32(seq[at - 1]); break;
                case 2: prediction = 2 * u32(seq[at - 1]) - u32(seq[at - 2]); break;
                default: prediction = 3 * (u32(seq[at - 1]) - u32(seq[at - 2])) + u32(seq[at - 3]); break;
            }
            r[i] = wrap(u32(y[i]) - prediction);
        }
        return r;
    };

    if (pred == kPredLpc) {
        const unsigned p = lpcOrder;
        if (p > p_.maxOrder) throw std::invalid_argument("LPC order above the stream's largest");
        // Only the p values the predictor can reach are reduced by the mean; p is at most
        // maxOrder, so the index stays inside the history.
        for (unsigned k = 1; k <= p; ++k) seq[H - k] = wrap(u32(seq[H - k]) - u32(m));
        for (unsigned i = 0; i < n; ++i) seq[H + i] = wrap(u32(y[i]) - u32(m));
        // Coefficients come from this block alone; the history affects only the first residuals.
        std::vector<int32_t> z(seq.begin() + H, seq.end());
        const std::vector<int32_t> c = lpcCoefficients(z, p);
        // Version 2 adds 32 before the shift by 5, raising the prediction by one: a sum of 70
        // predicts 3 instead of 2.
        const uint32_t offset = p_.version == 2 ? 32 : 0;
        std::vector<int32_t> r(n);
        for (unsigned i = 0; i < n; ++i) {
            uint32_t s = offset;
            for (unsigned j = 0; j < p; ++j) s += u32(c[j]) * u32(seq[H + i - j - 1]);
            r[i] = wrap(u32(seq[H + i]) - u32(wrap(s) >> 5));
        }
        bits_.uvar(2, 7);
        const int w = width >= 0 ? width : bestWidth(r);
        bits_.uvar(3, static_cast<uint32_t>(w));
        bits_.uvar(2, p);
        for (int32_t v : c) bits_.var(5, v);
        for (int32_t v : r) bits_.var(static_cast<uint32_t>(w), v);
        // The decoder keeps the mean subtracted in the history values it
        // predicted from; the block itself comes back whole.
        for (unsigned k = 1; k <= p; ++k) ch.history[H - k] = seq[H - k];
        finishBlock(ch, y);
        return;
    }

    int order = pred;
    std::vector<int32_t> r;
    if (pred == kPredAuto) {
        uint64_t best = UINT64_MAX;
        for (int o = 0; o <= 3; ++o) {
            std::vector<int32_t> t = polyResiduals(o);
            uint64_t cost = 0;
            // Compares the sums of folded residuals rather than exact bit counts; on a tie the
            // lower order wins.
            for (int32_t v : t) cost += zigzag(v);
            if (cost < best) {
                best = cost;
                order = o;
                r = std::move(t);
            }
        }
    } else {
        r = polyResiduals(order);
    }
    // For orders 0 to 3 the command number is the order itself.
    bits_.uvar(2, static_cast<uint32_t>(order));
    putResiduals(r, width);
    finishBlock(ch, y);
}

// Brings the channel to the state a decoder has after this block, so it must follow every block,
// silence included. In version 2 a working sum of 1000 over 256 values rounds to 4 and, with shift
// 2, is stored as 16, which keeps means comparable when the shift changes.
void ShortenEncoder::finishBlock(Channel& ch, const std::vector<int32_t>& y) {
    const unsigned n = blockLength_;
    if (p_.meanCount > 0) {
        if (n == 0) throw std::invalid_argument("empty block with running means");
        uint32_t s = 0;
        for (int32_t v : y) s += u32(v);
        if (p_.version == 2) s += n / 2;
        int32_t q = wrap(s) / static_cast<int32_t>(n);
        if (p_.version == 2) q = wrap(u32(q) << shift_);
        ch.means.erase(ch.means.begin());
        ch.means.push_back(q);
    }
    std::vector<int32_t> seq(ch.history);
    seq.insert(seq.end(), y.begin(), y.end());
    // Joining old history and block first lets a block shorter than the history keep some older
    // values.
    ch.history.assign(seq.end() - historyLength_, seq.end());
    if (ch.row.size() < n) ch.row.resize(n, 0);
    for (unsigned i = 0; i < n; ++i) ch.row[i] = fromWorking(y[i]);
    // Output is recorded once the last channel's block is in, so an unfinished group leaves
    // nothing. The n used here applies to each row, so change the block length only between
    // groups.
    if (channel_ == p_.channels - 1)
        for (unsigned c = 0; c < p_.channels; ++c)
            written_[c].insert(written_[c].end(), ch_[c].row.begin(), ch_[c].row.begin() + n);
    channel_ = (channel_ + 1) % p_.channels;
}

void ShortenEncoder::setBlockLength(uint32_t n) {
    bits_.uvar(2, 5);
    bits_.ulong(n);
    blockLength_ = n;
}

// The history is not rescaled: later blocks are predicted from working values made under the
// earlier shift.
void ShortenEncoder::setBitShift(unsigned s) {
    bits_.uvar(2, 6);
    bits_.uvar(2, s);
    shift_ = static_cast<int>(s);
}

void ShortenEncoder::end() { bits_.uvar(2, 4); }

// Gives the complete stream only while take() has not been used, because drained bytes are gone
// from bits_.
std::string ShortenEncoder::stream() const { return preamble_ + bits_.bytes(); }

// Returns finished bytes only. After end(), the last partial byte and the padding still have to be
// fetched from bits().bytes().
std::string ShortenEncoder::take() {
    std::string out;
    if (!preambleTaken_) {
        out = preamble_;
        preambleTaken_ = true;
    }
    bits_.drain(out);
    return out;
}

void ShortenEncoder::forgetWritten() {
    for (auto& w : written_) w.clear();
}

// The channels must match p.channels in number and be equally long, as the first one sets the
// total. With blocks of 256, 600 samples become 256, 256 and 88, with a length command before the
// last group. blockLength must be above 0 for the loop to advance.
std::string shortenEncode(const ShortenParams& p, const std::vector<std::vector<int32_t>>& channels, int pred) {
    ShortenEncoder enc(p);
    const size_t total = channels.empty() ? 0 : channels[0].size();
    size_t at = 0;
    while (at < total) {
        const size_t n = std::min<size_t>(p.blockLength, total - at);
        if (n != enc.blockLength()) enc.setBlockLength(static_cast<uint32_t>(n));
        for (const auto& ch : channels)
            enc.block(std::vector<int32_t>(ch.begin() + static_cast<std::ptrdiff_t>(at), ch.begin() + static_cast<std::ptrdiff_t>(at + n)),
                      pred, std::min(2u, p.maxOrder));
        at += n;
    }
    enc.end();
    return enc.stream();
}

std::string shortenSphere(const std::string& stream, unsigned channels, unsigned samples, unsigned rate,
                          const std::string& coding, unsigned sampleBytes) {
    // The field states its own text length: "pcm" with the suffix has 26 characters, hence -s26.
    const std::string codingText = coding + ",embedded-shorten-v2.00";
    std::vector<std::string> fields = {
        "channel_count -i " + std::to_string(channels),
        "sample_count -i " + std::to_string(samples),
        "sample_rate -i " + std::to_string(rate),
        "sample_n_bytes -i " + std::to_string(sampleBytes),
        sampleBytes == 2 ? "sample_byte_format -s2 01" : "sample_byte_format -s1 1",
        "sample_coding -s" + std::to_string(codingText.size()) + " " + codingText,
    };
    return sphereFile(fields, stream);
}

// Interleaves the channels sample by sample. Type 7 values are scaled up by 8 before the mu-law
// conversion, so 100 is converted as 800.
std::string shortenNaturalBytes(unsigned type, const std::vector<std::vector<int32_t>>& written) {
    std::string out;
    const size_t n = written.empty() ? 0 : written[0].size();
    for (size_t i = 0; i < n; ++i) {
        for (const auto& ch : written) {
            const int32_t v = ch[i];
            if (type >= 3 && type <= 6) {
                out.push_back(static_cast<char>(v & 0xFF));
                out.push_back(static_cast<char>((v >> 8) & 0xFF));
            } else if (type == 7) {
                out.push_back(static_cast<char>(pcm2ulaw(static_cast<int>(u32(v) << 3))));
            } else {
                out.push_back(static_cast<char>(v & 0xFF));
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Signals.

std::vector<int32_t> speechLike(std::size_t n, unsigned rate, uint32_t seed, int amplitude) {
    // The added constant keeps seed 0 from starting at state 0, which xorshift can never leave.
    // Each uniform() call advances this state, so adding or reordering calls changes the rest of
    // the signal.
    uint32_t state = seed * 2654435761u + 12345u;
    auto rnd = [&] {   // xorshift32
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    auto uniform = [&] { return (rnd() >> 8) * (1.0 / 16777216.0); };

    // A two-pole resonator at frequency f with bandwidth bw.
    struct Resonator {
        double a1 = 0, a2 = 0, y1 = 0, y2 = 0, gain = 1;
        void set(double f, double bw, unsigned fs) {
            // The pole radius stays below 1 for a positive bandwidth, so the filter decays: 80 Hz
            // at a rate of 16000 gives about 0.984.
            const double r = std::exp(-std::numbers::pi * bw / fs);
            a1 = 2 * r * std::cos(2 * std::numbers::pi * f / fs);
            a2 = -r * r;
            gain = 1 - r;
        }
        double step(double x) {
            const double y = gain * x + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
    Resonator f1, f2, f3;
    std::vector<int32_t> out(n);
    size_t i = 0;
    double env = 0;
    while (i < n) {
        const size_t len = static_cast<size_t>((0.08 + 0.3 * uniform()) * rate);
        // Unvoiced and pause segments share the same noise source and differ only in the target
        // level.
        const double kind = uniform();            // voiced, unvoiced or pause
        const double target = kind < 0.6 ? 1.0 : kind < 0.8 ? 0.35 : 0.01;
        const double pitch = 90 + 160 * uniform();
        f1.set(300 + 600 * uniform(), 80, rate);
        f2.set(900 + 1400 * uniform(), 120, rate);
        // Capped below half the sample rate; at 4000 the limit is 1800.
        f3.set(std::min(2200 + 800 * uniform(), 0.45 * rate), 200, rate);
        const double period = rate / pitch;
        double phase = 0;
        for (size_t k = 0; k < len && i < n; ++k, ++i) {
            // The envelope carries over between segments and closes 40 / rate of the gap per
            // sample, about 25 ms to settle most of the way, so levels don't jump.
            env += (target - env) * (40.0 / rate);
            double src;
            if (kind < 0.6) {
                phase += 1;
                // Subtracting the period, not resetting to 0, keeps its fraction, so the pulses
                // hold the chosen pitch on average.
                src = phase >= period ? (phase -= period, 60.0) : 0.0;
                src += 0.05 * (uniform() - 0.5);
            } else {
                src = 3.0 * (uniform() - 0.5);
            }
            const double y = f3.step(f2.step(f1.step(src)) * 4) * 4;
            const double v = std::clamp(y * env * amplitude + 2.0 * (uniform() - 0.5), -32768.0, 32767.0);
            out[i] = static_cast<int32_t>(std::lround(v));
        }
    }
    return out;
}

}  // namespace ts
