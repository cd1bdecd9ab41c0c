#include "core/history/history_recorder.h"

#include "core/history/sha256.h"

#include <fstream>

#ifdef _WIN32
#include <windows.h>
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
    if (!store_ || error_ || finished_)
        return false;
    if (id_ != 0)
        return true;
    if (HistoryError e = store_->begin(context_, asFound_, id_)) {
        id_ = 0;
        failed(std::move(e));
        return false;
    }
    asLeft_ = asFound_;
    return true;
}

void HistoryRecorder::setTag(const std::string& tag)
{
    context_.tag = tag;
    if (!store_ || error_ || finished_ || id_ == 0)
        return;
    if (HistoryError e = store_->setTag(id_, tag))
        failed(std::move(e));
}

void HistoryRecorder::written(const HistoryWrite& write)
{
    if (!write.param)
        return;
    if (write.readBack)
        put(asLeft_, write.param, *write.readBack);
    else if (write.outcome == HistoryOutcome::Written && write.to)
        put(asLeft_, write.param, *write.to);
    if (!store_ || error_ || finished_ || id_ == 0)
        return;
    if (HistoryError e = store_->append(id_, write))
        failed(std::move(e));
}

void HistoryRecorder::fileApplied(const std::string& name, const std::string& sha256)
{
    files_.push_back({name, sha256});
}

void HistoryRecorder::finish(HistoryResult result, const std::string& error,
                             const std::optional<PartialConfig>& asLeft)
{
    if (asLeft)
        asLeft_ = *asLeft;
    if (!store_ || id_ == 0 || finished_)
        return;
    finished_ = true;
    if (error_)
        return;
    if (HistoryError e = store_->close(id_, asLeft_, result, error))
        failed(std::move(e));
}

std::string SystemUserName()
{
#ifdef _WIN32
    wchar_t name[256];
    DWORD size = 256;
    if (!GetUserNameW(name, &size) || size == 0)
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, name, int(size - 1), nullptr, 0, nullptr, nullptr);
    std::string text(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, int(size - 1), text.data(), n, nullptr, nullptr);
    return text;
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
    if (!GetComputerNameW(name, &size))
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, name, int(size), nullptr, 0, nullptr, nullptr);
    std::string text(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, int(size), text.data(), n, nullptr, nullptr);
    return text;
#else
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
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        sha.add(buffer, std::size_t(in.gcount()));
    if (in.bad())
        return {};
    return sha.hexDigest();
}
