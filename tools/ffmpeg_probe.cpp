/*
 * ffmpeg_probe.cpp - ffmpeg's listings, read and kept.
 *
 * The listings are meant for people, so each parser looks only for the
 * lines it knows ("Default audio codec: vorbis.", "Supported sample rates:
 * 44100 48000") and ignores the rest: a line ffmpeg adds later changes
 * nothing. A listing that cannot be had (ffmpeg fails or times out) throws
 * Failure, so a check never reports a guess as ffmpeg's answer.
 */
#include "ffmpeg_probe.h"

#include "profile_file.h"
#include "qv_tool.h"
#include "subprocess.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <unistd.h>

namespace qvtool {
namespace {

/* One question to ffmpeg should take a fraction of a second; the bound only
 * stops a hung or wrong program from hanging the tool. */
constexpr double k_question_seconds = 20.0;

// "%g" drops trailing zeros, so 20.0 reads "20" and 0.1 stays "0.1" in the timeout message.
std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// The cast to unsigned char is needed because tolower() is undefined for the negative values a
// plain char can hold.
std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

/* The pieces of `text` between the separators, by plain scanning: a string
 * stream would swallow a failed allocation and give a short list. */
std::vector<std::string> split_at(const std::string &text, char separator) {
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    // Two separators in a row give an empty piece, but one at the very end gives none: "a,,b,"
    // becomes "a", "", "b". Empty text gives no pieces at all.
    while (start < text.size()) {
        std::string::size_type end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::vector<std::string> lines_of(const std::string &text) { return split_at(text, '\n'); }

std::vector<std::string> words_of(const std::string &text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no space after it to push it, so it is added here.
    if (!word.empty()) words.push_back(word);
    return words;
}

/* The text after "<key>: " on a line, without the final '.', or nothing. */
std::optional<std::string> value_after(const std::string &line, const std::string &key) {
    // The key may stand anywhere in the line, so the indentation before it does no harm. "  Common
    // extensions: mkv." gives "mkv". A key with nothing after its colon gives an empty string,
    // which is still a value and not nullopt.
    std::string::size_type at = line.find(key + ":");
    if (at == std::string::npos) return std::nullopt;
    std::string value = line.substr(at + key.size() + 1);
    while (!value.empty() && (value.back() == '.' || value.back() == ' ')) value.pop_back();
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
}

// Empty parts are dropped and the rest lowered, so "MKV,,mka" gives "mkv" and "mka". Spaces around
// a part are kept.
std::vector<std::string> split_commas(const std::string &text) {
    std::vector<std::string> parts;
    for (const std::string &part : split_at(text, ','))
        if (!part.empty()) parts.push_back(lower(part));
    return parts;
}

/* The rows of a listing that follow its dashed separator line. */
std::vector<std::string> rows_after_separator(const std::string &text) {
    std::vector<std::string> rows;
    bool started = false;
    for (const std::string &line : lines_of(text)) {
        if (!started) {
            // The separator must hold "--" and nothing but dashes and spaces. The legend lines
            // above the table contain other characters and are skipped with it. A listing without
            // such a line yields no rows.
            started = line.find("--") != std::string::npos &&
                      line.find_first_not_of(" -") == std::string::npos;
            continue;
        }
        if (!line.empty()) rows.push_back(line);
    }
    return rows;
}

/* A temporary directory, removed at the end; the caller removes what it put
 * there first. */
class TempDir {
  public:
    TempDir() {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qv-probe-XXXXXX";
        // mkdtemp() replaces the X characters in place, so it needs a writable, NUL-terminated
        // copy of the pattern.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr)
            throw Failure("cannot create a temporary directory under " + pattern);
        path_ = buffer.data();
    }
    // rmdir() removes only an empty directory, so a file put there must be unlinked before this
    // object goes out of scope.
    ~TempDir() { rmdir(path_.c_str()); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

} // namespace

// Nothing is asked here: each listing is fetched when a method first needs it, or ahead of time by
// prefetch().
FfmpegProbe::FfmpegProbe(std::string program) : program_(std::move(program)) {}

// Runs ffmpeg once with `args`, which must not be empty because the timeout message names the
// first one. It changes no member, which lets several threads ask at the same time.
std::string FfmpegProbe::ask(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {program_, "-hide_banner"};
    argv.insert(argv.end(), args.begin(), args.end());
    const double seconds = question_seconds(k_question_seconds);
    ProcessResult r = run_captured(argv, seconds);
    if (r.timed_out)
        throw Failure(program_ + " did not answer within " + seconds_text(seconds) + " s (asked " +
                      args.front() + "); it was killed");
    // Both streams are joined because ffmpeg prints its listings on standard output and its log on
    // standard error. An exit with an error is not turned into a Failure here:
    // muxer_for_file_name() reads its answer from a run that ends that way.
    return r.out + r.err;
}

// Fills the listings in parallel, so that the waiting time is near that of the slowest load
// instead of the sum. The loaders take no lock: a new load added here must not write a member that
// another one uses, and no other method may run on this object meanwhile.
void FfmpegProbe::prefetch() {
    /* Each load writes only its own members. */
    std::vector<std::future<void>> loads;
    loads.push_back(std::async(std::launch::async, [this] { version(); }));
    loads.push_back(std::async(std::launch::async, [this] { load_muxers(); }));
    loads.push_back(std::async(std::launch::async, [this] { load_encoders(); }));
    loads.push_back(std::async(std::launch::async, [this] { load_codecs(); }));
    loads.push_back(std::async(std::launch::async, [this] { load_layouts(); }));
    // If one get() throws, the remaining futures are destroyed during unwinding, and a future from
    // std::async waits for its task there. No load is therefore still using `this` once prefetch()
    // has left.
    for (std::future<void> &load : loads) load.get(); /* rethrows a load's Failure */
}

const std::string &FfmpegProbe::version() {
    // An empty string means "not asked yet". The fallback "unknown" is not empty, so an answer in
    // an unfamiliar form is kept and not asked for again.
    if (version_.empty()) {
        std::vector<std::string> words = words_of(ask({"-version"}));
        version_ = words.size() >= 3 && words[1] == "version" ? words[2] : "unknown";
    }
    return version_;
}

void FfmpegProbe::load_muxers() {
    if (muxers_loaded_) return;
    for (const std::string &row : rows_after_separator(ask({"-muxers"}))) {
        std::vector<std::string> words = words_of(row);
        // The first word holds the flags, where 'E' marks a format ffmpeg can write. A row "DE
        // matroska ..." is kept, while one with only "D" can just be read and is left out.
        if (words.size() >= 2 && words[0].find('E') != std::string::npos)
            muxer_names_.push_back(words[1]);
    }
    if (muxer_names_.empty()) throw Failure(program_ + " -muxers lists no muxer; is it ffmpeg?");
    // Set last, so that a question that failed is asked again by the next call. Without the flag a
    // second load would append every name twice.
    muxers_loaded_ = true;
}

// Returns a fresh value and leaves the cache alone, because the worker threads of
// muxers_defaulting_to() call it at the same time. A codec or extension line missing from the
// answer leaves its field as MuxerInfo sets it.
MuxerInfo FfmpegProbe::describe_muxer(const std::string &name) {
    MuxerInfo info;
    info.name = name;
    for (const std::string &line : lines_of(ask({"-h", "muxer=" + name}))) {
        if (auto v = value_after(line, "Common extensions")) info.extensions = split_commas(*v);
        if (auto v = value_after(line, "Default video codec")) info.video_codec = *v;
        if (auto v = value_after(line, "Default audio codec")) info.audio_codec = *v;
    }
    return info;
}

const MuxerInfo *FfmpegProbe::muxer(const std::string &name) {
    load_muxers();
    // Case is ignored in the comparison, but the question and the cache use the spelling from
    // ffmpeg's listing, so "Matroska" and "matroska" share one entry.
    auto found = std::find_if(muxer_names_.begin(), muxer_names_.end(),
                              [&](const std::string &m) { return lower(m) == lower(name); });
    if (found == muxer_names_.end()) return nullptr;
    std::unique_ptr<MuxerInfo> &slot = muxers_[*found];
    if (!slot) slot = std::make_unique<MuxerInfo>(describe_muxer(*found));
    return slot.get();
}

/* ffmpeg names the format it guessed for an output before it notices that
 * the output has no stream: "Output #0, matroska, to '.../probe.mkv':". The
 * run stops there, so nothing is written. */
std::string FfmpegProbe::muxer_for_file_name(const std::string &file_name) {
    // Only the part after the last '/' is searched, so the dot in "a.b/out" does not count.
    // "out.tar.ogg" gives "ogg", while "out" and "out." have no extension and give "".
    std::string::size_type slash = file_name.rfind('/');
    std::string base = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
    std::string::size_type dot = base.rfind('.');
    if (dot == std::string::npos || dot + 1 == base.size()) return "";
    std::string extension = base.substr(dot + 1);
    // The cache key is lowered, but ffmpeg is asked with the extension as it was first written. An
    // empty answer is stored as well, so an extension ffmpeg cannot place costs only one run.
    auto cached = file_name_muxers_.find(lower(extension));
    if (cached != file_name_muxers_.end()) return cached->second;

    TempDir dir;
    std::string probe = dir.path() + "/probe." + extension;
    // The input is a short generated silence, so no real file is needed. -vn, -an, -sn and -dn
    // turn off each kind of stream, which leaves the output without one, and -n forbids
    // overwriting.
    std::string answer = ask({"-nostdin", "-f", "lavfi", "-i", "anullsrc=d=0.01", "-vn", "-an",
                              "-sn", "-dn", "-n", probe});
    unlink(probe.c_str()); /* never written; removed in case a later ffmpeg does */
    std::string muxer;
    const std::string marker = "Output #0, ";
    std::string::size_type at = answer.find(marker);
    if (at != std::string::npos) {
        // In "Output #0, matroska, to '...'" the marker is 11 characters long and the end lies 19
        // past its start, so the 8 characters of "matroska" are taken. If either mark is absent,
        // the result stays empty.
        std::string::size_type end = answer.find(", to '", at);
        if (end != std::string::npos)
            muxer = answer.substr(at + marker.size(), end - at - marker.size());
    }
    file_name_muxers_[lower(extension)] = muxer;
    return muxer;
}

std::vector<std::string> FfmpegProbe::muxers_defaulting_to(const std::string &codec) {
    load_muxers();
    std::vector<std::string> missing;
    for (const std::string &name : muxer_names_)
        if (!muxers_.count(name)) missing.push_back(name);
    /* About 180 questions of a tenth of a second each: ask several at once. */
    std::vector<MuxerInfo> answers(missing.size());
    // An exception leaving a thread's function would end the whole process, so its text is kept
    // here instead. A muxer whose question failed is then not put into the cache below.
    std::vector<std::string> failures(missing.size());
    const std::size_t workers = 8;
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            // Worker 0 takes 0, 8, 16 and so on, worker 1 takes 1, 9, 17. No index belongs to two
            // workers and both vectors already have their final size, so the elements are written
            // without a lock.
            for (std::size_t i = w; i < missing.size(); i += workers) {
                try {
                    answers[i] = describe_muxer(missing[i]);
                } catch (const std::exception &e) {
                    failures[i] = e.what();
                }
            }
        });
    }
    // The cache is filled only after all workers have been joined, and by this thread alone.
    for (std::thread &t : threads) t.join();
    for (std::size_t i = 0; i < missing.size(); ++i)
        if (failures[i].empty()) muxers_[missing[i]] = std::make_unique<MuxerInfo>(answers[i]);
    std::vector<std::string> found;
    for (const std::string &name : muxer_names_) {
        auto m = muxers_.find(name);
        if (m != muxers_.end() &&
            (m->second->video_codec == codec || m->second->audio_codec == codec))
            found.push_back(name);
    }
    return found;
}

void FfmpegProbe::load_encoders() {
    if (encoders_loaded_) return;
    for (const std::string &row : rows_after_separator(ask({"-encoders"}))) {
        std::vector<std::string> words = words_of(row);
        // The flags are six characters wide, and this check also guards the read of words[0][3]
        // below, where 'X' marks an experimental encoder.
        if (words.size() < 2 || words[0].size() < 6) continue;
        const std::string &name = words[1];
        std::string codec = name;
        // Only a row whose encoder name differs from its codec ends in "(codec NAME)". For "(codec
        // h264)" 12 characters remain from `at`: 7 are the opening text and 1 is the bracket,
        // which leaves the 4 of "h264". Otherwise the encoder's own name serves as the codec.
        std::string::size_type at = row.rfind("(codec ");
        if (at != std::string::npos && row.back() == ')')
            codec = row.substr(at + 7, row.size() - at - 8);
        codec_encoders_[codec].push_back(name);
        encoder_experimental_[name] = words[0][3] == 'X';
    }
    encoders_loaded_ = true;
}

const EncoderInfo *FfmpegProbe::encoder(const std::string &name) {
    load_encoders();
    // Checked with count() first, since operator[] would add an entry for an unknown name and make
    // it look like a listed encoder.
    if (!encoder_experimental_.count(name)) return nullptr;
    std::unique_ptr<EncoderInfo> &slot = encoders_[name];
    if (slot) return slot.get();
    auto info = std::make_unique<EncoderInfo>();
    info->name = name;
    info->experimental = encoder_experimental_[name];
    for (const auto &[codec, names] : codec_encoders_)
        if (std::find(names.begin(), names.end(), name) != names.end()) info->codec = codec;
    /* Only the first block: for a name that is also a codec's, ffmpeg may
     * describe that codec's other encoders after it. */
    bool in_block = false;
    for (const std::string &line : lines_of(ask({"-h", "encoder=" + name}))) {
        // rfind() with position 0 tests for a prefix. The second word of the heading must be the
        // wanted name for the block to be read, and the next heading ends it.
        if (line.rfind("Encoder ", 0) == 0) {
            if (in_block) break;
            in_block = words_of(line).size() > 1 && words_of(line)[1] == name;
            continue;
        }
        if (!in_block) continue;
        if (auto v = value_after(line, "Supported sample formats"))
            info->sample_formats = words_of(*v);
        if (auto v = value_after(line, "Supported channel layouts"))
            info->channel_layouts = words_of(*v);
        if (auto v = value_after(line, "Supported pixel formats"))
            info->pixel_formats = words_of(*v);
        if (auto v = value_after(line, "Supported sample rates"))
            for (const std::string &rate : words_of(*v)) {
                /* ffmpeg's rates are positive ints; anything else is no rate. */
                char *end = nullptr;
                // strtoll() sets errno on overflow but does not clear it on success, so an old
                // value would make a good rate look bad.
                errno = 0;
                long long hz = std::strtoll(rate.c_str(), &end, 10);
                if (*end == '\0' && errno == 0 && hz > 0 && hz <= INT_MAX)
                    info->sample_rates.push_back(hz);
            }
    }
    // The description is built apart and stored last, so a question that throws leaves the slot
    // empty and the next call asks again. A list ffmpeg did not print stays empty.
    slot = std::move(info);
    return slot.get();
}

const EncoderInfo *FfmpegProbe::default_encoder(const std::string &codec) {
    load_encoders();
    auto found = codec_encoders_.find(codec);
    if (found == codec_encoders_.end() || found->second.empty()) return nullptr;
    // The first encoder in ffmpeg's order that is not experimental wins. When all of them are
    // experimental, the first one is returned, and its `experimental` field tells the caller so.
    for (const std::string &name : found->second)
        if (!encoder_experimental_[name]) return encoder(name);
    return encoder(found->second.front());
}

void FfmpegProbe::load_codecs() {
    if (codecs_loaded_) return;
    for (const std::string &row : rows_after_separator(ask({"-codecs"}))) {
        std::vector<std::string> words = words_of(row);
        // The codec flags have the form "DEAIL.", with 'L' for lossy at index 4. A codec that has
        // both a lossy and a lossless mode ("LS") counts as lossy.
        if (words.size() >= 2 && words[0].size() >= 6) codec_lossy_[words[1]] = words[0][4] == 'L';
    }
    std::vector<std::string> lines = lines_of(ask({"-sample_fmts"}));
    // This listing has a heading row but no dashed line, so the first line is skipped by its index
    // and rows_after_separator() is not used.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> words = words_of(lines[i]);
        if (!words.empty()) sample_formats_.push_back(words[0]);
    }
    codecs_loaded_ = true;
}

bool FfmpegProbe::is_codec(const std::string &codec) {
    load_codecs();
    return codec_lossy_.count(codec) != 0;
}

// False also covers a codec that is not listed, so a caller that must tell the two apart asks
// is_codec() as well.
bool FfmpegProbe::codec_is_lossy(const std::string &codec) {
    load_codecs();
    auto found = codec_lossy_.find(codec);
    return found != codec_lossy_.end() && found->second;
}

bool FfmpegProbe::is_sample_format(const std::string &name) {
    load_codecs();
    return std::find(sample_formats_.begin(), sample_formats_.end(), name) != sample_formats_.end();
}

void FfmpegProbe::load_layouts() {
    if (layouts_loaded_) return;
    bool in_standard = false;
    for (const std::string &line : lines_of(ask({"-layouts"}))) {
        // The listing starts with a table of single channels, whose rows must not be taken for
        // layouts. Rows count only after this heading.
        if (line.find("Standard channel layouts") != std::string::npos) {
            in_standard = true;
            continue;
        }
        std::vector<std::string> words = words_of(line);
        if (!in_standard || words.size() != 2 || words[0] == "NAME") continue;
        // A layout is spelled as its channels joined by '+', so there is one more channel than
        // plus signs: "FL+FR" has one and gives 2, "FL+FR+FC+LFE+BL+BR" has five and gives 6.
        int channels = 1 + static_cast<int>(std::count(words[1].begin(), words[1].end(), '+'));
        layouts_.emplace_back(words[0], channels);
    }
    layouts_loaded_ = true;
}

// Several layouts can have the same number of channels; the one ffmpeg lists first is returned, or
// "" when none fits.
std::string FfmpegProbe::default_layout(long long channels) {
    load_layouts();
    for (const auto &[name, count] : layouts_)
        if (count == channels) return name;
    return "";
}

// Layout names are compared exactly. 0 means the name is not listed, as a listed layout has at
// least one channel.
int FfmpegProbe::layout_channels(const std::string &layout) {
    load_layouts();
    for (const auto &[name, count] : layouts_)
        if (name == layout) return count;
    return 0;
}

// The variable is read again for each question, also on the threads of prefetch() and
// muxers_defaulting_to(), so the environment must not be changed while these run.
double question_seconds(double standard) {
    const char *given = std::getenv("QV_FFMPEG_TIMEOUT");
    if (given == nullptr) return standard;
    char *end = nullptr;
    errno = 0;
    double seconds = std::strtod(given, &end);
    // A variable that is set but empty is refused, since strtod() then consumes nothing. The range
    // test is written as a negation so that NaN, for which both comparisons are false, is refused
    // too.
    if (end == given || *end != '\0' || errno != 0 || !(seconds >= 0.1 && seconds <= 3600))
        throw Failure("QV_FFMPEG_TIMEOUT " + quoted_text(given) +
                      ": expected the seconds a question to ffmpeg may take, 0.1 to 3600");
    return seconds;
}

std::optional<std::string> locate_ffmpeg(const std::string &given) {
    // With no program named, a failed search is handed back for the caller to deal with. A program
    // the user did name must exist, so its absence throws.
    if (given.empty()) return find_program("ffmpeg");
    std::optional<std::string> found = find_program(given);
    if (!found) throw Failure("--ffmpeg " + given + ": no executable program of that name");
    return found;
}

} // namespace qvtool
