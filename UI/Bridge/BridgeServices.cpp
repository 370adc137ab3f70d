/*
 * Holds one replaceable clock, settings store and text catalogue, each behind the same mutex, and
 * hands out shared pointers to them. A caller keeps the instance it was given alive even after a
 * later install replaces it. Each slot starts with its default on first use. Installing null puts
 * that default back. The file also writes times as text and works out month stamps using only
 * localtime_r.
 */
#include "BridgeServices.h"

#include <chrono>
#include <mutex>

namespace velmora::bridge {

namespace {

class SystemClock final : public IClock {
public:
    time_t Now() const override { return ::time(nullptr); }
};

class NoSettings final : public ISettings {
public:
    bool GetBool(const std::string&, bool fallback) const override { return fallback; }
    void SetBool(const std::string&, bool) override {}
    std::string GetString(const std::string&, const std::string& fallback) const override {
        return fallback;
    }
    void SetString(const std::string&, const std::string&) override {}
};

class KeyCatalog final : public ITextCatalog {
public:
    std::string Text(const std::string& key, const std::string&) const override { return key; }
    std::string DateTimeText(time_t seconds) const override { return PlainDateTimeText(seconds); }
};

std::mutex g_servicesMutex;

template <class T, class Default>
std::shared_ptr<T>& Slot() {
    // A function-local static is made once for each T and Default pair, on the first call. Every
    // read and write of it goes through Install or Current, which both hold g_servicesMutex.
    static std::shared_ptr<T> slot = std::make_shared<Default>();
    return slot;
}

template <class T, class Default>
void Install(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> hold(g_servicesMutex);
    // A null value puts a fresh default back, so a slot is never empty.
    Slot<T, Default>() = value ? std::move(value) : std::make_shared<Default>();
}

template <class T, class Default>
std::shared_ptr<T> Current() {
    std::lock_guard<std::mutex> hold(g_servicesMutex);
    // The copy is taken under the lock. A reader keeps its instance alive even if another thread
    // installs a replacement straight after.
    return Slot<T, Default>();
}

}  // namespace

std::string PlainDateTimeText(time_t seconds) {
    struct tm local {};
    if (::localtime_r(&seconds, &local) == nullptr)
        return {};
    char text[64];
    // strftime returns 0 when the text does not fit the 64 bytes. The result is then empty, the
    // same as a failed conversion.
    const size_t n = std::strftime(text, sizeof text, "%d %B %Y %H:%M", &local);
    std::string out(text, n);
    // "01 May" reads as "1 May".
    if (out.size() > 1 && out[0] == '0')
        out.erase(0, 1);
    return out;
}

time_t LocalMonthStamp(time_t now, int year, int month) {
    struct tm local {};
    if (::localtime_r(&now, &local) == nullptr)
        return static_cast<time_t>(-1);
    using namespace std::chrono;
    // Adds month - 1 months to January of `year`, then adds now's local day minus one. For
    // example, year 2026, month 2 and a local day of 31 give February 1 plus 30 days, which is
    // March 3.
    const year_month ym = std::chrono::year{year} / January + months{month - 1};
    const sys_days day = sys_days{ym / 1} + days{local.tm_mday - 1};
    // The wall time counted as if it were UTC, then less the offset to UTC
    // in force at the moment it names: looked up at the wall time itself
    // first, then at the moment that gives, which settles across a change
    // of the clocks as mktime does.
    const time_t wall =
        static_cast<time_t>(duration_cast<seconds>(day.time_since_epoch()).count()) +
        local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    const auto offsetAt = [](time_t moment) -> long {
        struct tm at {};
        // A moment that cannot be converted counts as offset 0, so the stamp falls back to the
        // wall time read as UTC.
        return ::localtime_r(&moment, &at) != nullptr ? at.tm_gmtoff : 0;
    };
    // Example: in a zone at UTC+2 with no clock change near, wall 12:00 becomes 10:00 UTC on both
    // lookups.
    return wall - offsetAt(wall - offsetAt(wall));
}

void InstallClock(std::shared_ptr<IClock> clock) {
    Install<IClock, SystemClock>(std::move(clock));
}
void InstallSettings(std::shared_ptr<ISettings> settings) {
    Install<ISettings, NoSettings>(std::move(settings));
}
void InstallTextCatalog(std::shared_ptr<ITextCatalog> catalog) {
    Install<ITextCatalog, KeyCatalog>(std::move(catalog));
}
std::shared_ptr<IClock> CurrentClock() {
    return Current<IClock, SystemClock>();
}
std::shared_ptr<ISettings> CurrentSettings() {
    return Current<ISettings, NoSettings>();
}
std::shared_ptr<ITextCatalog> CurrentTextCatalog() {
    return Current<ITextCatalog, KeyCatalog>();
}

}  // namespace velmora::bridge
