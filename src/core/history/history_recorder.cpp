/*
 * Collects one connection's writes, files and tag in memory and hands them to the history store in
 * order. beforeWrite() fixes the start time; written(), fileApplied() and setTag() change the
 * memory first and then, when the record can take it, call storeWhatIsKnown(). After a fault these
 * steps only collect, until finish() tries the rest once more and closes the record. The free
 * functions at the end look up the user, the computer and a file's hash.
 */
#include "core/history/history_recorder.h"

#include "core/history/sha256.h"

#include <algorithm>
#include <fstream>

#ifdef _WIN32
#include "core/win32/wide_text.h"
#else
#include <pwd.h>
#include <unistd.h>
#endif

HistoryRecorder::HistoryRecorder(HistoryStore* store, HistoryContext context)
    : store_(store), context_(std::move(context))
{
}

void HistoryRecorder::failed(HistoryError e)
{
    // A retry in finish() that fails again does not replace the fault that first stopped the
    // storing.
    if (!error_)
        error_ = std::move(e);
}

std::string HistoryRecorder::message() const
{
    return store_ ? HistoryMessage(error_, store_->file()) : std::string();
}

namespace {
void put(PartialConfig& state, const TParam* p, std::int32_t value)
{
    for (ConfigSetting& s : state)
        if (s.param == p) {
            s.value = value;
            return;
        }
    state.push_back({p, value});
}
}  // namespace

HistoryWrite HistoryWriteOf(const WordWrite& w, std::int32_t from)
{
    HistoryWrite h;
    h.param = w.setting.param;
    h.from = from;
    h.to = w.setting.value;
    switch (w.outcome) {
    case WriteOutcome::Written: h.outcome = HistoryOutcome::Written; break;
    case WriteOutcome::ReadBackDiffers: h.outcome = HistoryOutcome::ReadBackDiffers; break;
    // A write whose confirmation or read-back was lost is a failed write: the record keeps
    // no value read back, and the record's error says the unit may hold it.
    case WriteOutcome::Failed:
    case WriteOutcome::Unknown: h.outcome = HistoryOutcome::Failed; break;
    }
    if (w.outcome == WriteOutcome::Written || w.outcome == WriteOutcome::ReadBackDiffers)
        h.readBack = w.readBack;
    return h;
}

bool HistoryRecorder::beforeWrite()
{
    if (finished_)
        return false;
    // Done once, even without a store: a later setAsFound() no longer reaches asLeft_, and
    // finish() takes an empty started_ to mean that nothing was written.
    if (started_.empty()) {
        started_ = HistoryTimestamp(std::chrono::system_clock::now());
        asLeft_ = asFound_;
    }
    return store_ && !error_ && storeWhatIsKnown();
}

void HistoryRecorder::placeContextFile()
{
    if (context_.file.empty())
        return;
    const HistoryFile file{context_.file, context_.fileSha256};
    // Erasing before inserting makes a repeat after a failed begin() harmless. With files A, B and
    // B as the context's file, the list becomes B, A; filesStored_ then starts at 1 and only A is
    // still added.
    files_.erase(std::remove(files_.begin(), files_.end(), file), files_.end());
    files_.insert(files_.begin(), file);
}

// Resumes where the last call stopped, since each counter moves on only after the store took the
// item. If the second of three writes fails, writesStored_ stays 1 and the next call starts with
// that write, not the first. Callers check store_ beforehand; error_ is not looked at here, which
// lets finish() retry.
bool HistoryRecorder::storeWhatIsKnown()
{
    HistoryError e;
    if (id_ == 0) {
        placeContextFile();
        std::int64_t id = 0;
        if ((e = store_->begin(context_, asFound_, id, started_))) {
            failed(std::move(e));
            return false;
        }
        id_ = id;
        filesStored_ = context_.file.empty() ? 0 : 1;  // begin() stores the context's file
        tagPending_ = false;
    }
    for (; writesStored_ < writes_.size(); ++writesStored_)
        if ((e = store_->append(id_, writes_[writesStored_]))) {
            failed(std::move(e));
            return false;
        }
    for (; filesStored_ < files_.size(); ++filesStored_)
        if ((e = store_->addFile(id_, files_[filesStored_]))) {
            failed(std::move(e));
            return false;
        }
    if (tagPending_) {
        if ((e = store_->setTag(id_, context_.tag))) {
            failed(std::move(e));
            return false;
        }
        tagPending_ = false;
    }
    return true;
}

void HistoryRecorder::setTag(const std::string& tag)
{
    context_.tag = tag;
    // Before the record is begun the context alone is enough, because begin() receives it with the
    // tag.
    if (!store_ || finished_ || id_ == 0)
        return;
    tagPending_ = true;
    if (!error_)
        storeWhatIsKnown();
}

void HistoryRecorder::fileApplied(const std::string& name, const std::string& sha256)
{
    const HistoryFile file{name, sha256};
    if (name.empty() || finished_ || std::find(files_.begin(), files_.end(), file) != files_.end())
        return;
    // Once the record is begun its context is already stored, so a later file goes into the list
    // only.
    if (context_.file.empty() && id_ == 0) {
        context_.file = name;
        context_.fileSha256 = sha256;
    }
    files_.push_back(file);
    if (store_ && id_ != 0 && !error_)
        storeWhatIsKnown();
}

void HistoryRecorder::written(const HistoryWrite& write)
{
    if (!write.param || finished_)
        return;
    if (started_.empty())
        beforeWrite();  // a write is a write, whether announced or not
    // The value read back wins over the one sent: with 5 sent and 4 read back, the as-left state
    // gets 4. A failed write without a read-back leaves the state as it was.
    if (write.readBack)
        put(asLeft_, write.param, *write.readBack);
    else if (write.outcome == HistoryOutcome::Written && write.to)
        put(asLeft_, write.param, *write.to);
    if (!store_)
        return;
    writes_.push_back(write);
    if (!error_)
        storeWhatIsKnown();
}

void HistoryRecorder::finish(HistoryResult result, const std::string& error,
                             const std::optional<PartialConfig>& asLeft)
{
    if (asLeft)
        asLeft_ = *asLeft;
    if (!store_ || started_.empty() || finished_)
        return;
    // Set before storing, so a failure below is final: a second finish() returns early and later
    // writes are ignored.
    finished_ = true;
    // After a fault, what was held back is stored now, once, and the record closed: a
    // history locked for a moment still gets the whole record.
    if (!storeWhatIsKnown())
        return;
    if (HistoryError e = store_->close(id_, asLeft_, result, error, &hash_))
        failed(std::move(e));
}

std::string SystemUserName()
{
#ifdef _WIN32
    wchar_t name[256];
    DWORD size = 256;  // then the characters written, the terminating null among them
    if (!GetUserNameW(name, &size) || size == 0)
        return {};
    return Utf8FromWide({name, size - 1});
#else
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name)
        return pw->pw_name;
    return SystemEnv("USER");
#endif
}

std::string SystemHostName()
{
#ifdef _WIN32
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size))  // then the characters written, without the null
        return {};
    return Utf8FromWide({name, size});
#else
    // Zero-filled and one byte held back, so the name stays terminated even if it is cut short.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
#endif
}

std::string FileSha256(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    Sha256 sha;
    char buffer[8192];
    // The last, short block makes read() fail but still counts: 10000 bytes come as 8192, then
    // 1808, and the next gcount() of 0 ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        sha.add(buffer, std::size_t(in.gcount()));
    if (in.bad())
        return {};
    return sha.hexDigest();
}
