// The user's preferences ("rsfPath", "AppleLanguages", "Participate", ...)
// in an INI file in the invoking user's configuration folder. The program
// runs as root, so the file and its folder are written as that user: root's
// home never collects them, and the user can still change or remove them.
// The file is replaced whole on every change, by the same road as every
// other file written for the user (platform/UserFiles.h): a new file beside
// it, synced, renamed over it; a link planted at its path is never followed.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace velmora::ui {

class UserDefaults {
public:
    explicit UserDefaults(const QString& filePath);
    ~UserDefaults();
    // The process's defaults in DefaultPath().
    static UserDefaults& standard();
    // <configuration folder>/Velmora/Velmora.conf of the invoking user.
    static QString DefaultPath();

    QVariant value(const QString& key, const QVariant& fallback = {}) const;
    bool boolValue(const QString& key, bool fallback = false) const;
    QString stringValue(const QString& key) const;
    QStringList stringList(const QString& key) const;
    bool contains(const QString& key) const;

    // Written at once, as the invoking user; the answer says whether it
    // was. With WriteInBackground, handed to the writer instead (the
    // answer then says only that), and readable here at once either way.
    bool setValue(const QString& key, const QVariant& value);
    bool remove(const QString& key);

    // From now on the file is written on a thread of its own: writing it
    // syncs it to the disk, which a busy or slow disk makes take a long
    // time, and the program changes its defaults on the interface thread
    // (the scan button). Changes made while a write runs are written
    // together after it, the last value of each key winning.
    void WriteInBackground();
    // Waits until every change made so far is in the file (or its write
    // failed). The answer says whether the last write succeeded.
    bool FinishWrites();

    const QString& filePath() const { return path_; }

private:
    bool flush();
    static bool Write(const QString& path, const QVariantMap& values);
    void WriterLoop();
    QString path_;
    // What the file held when read, with this session's changes.
    QVariantMap values_;

    // The background writer's state, under writerMutex_.
    std::mutex writerMutex_;
    std::condition_variable writerWake_;
    std::optional<QVariantMap> pending_;
    bool writing_ = false;
    bool stopping_ = false;
    bool lastWriteOk_ = true;
    std::thread writer_;
};

}  // namespace velmora::ui
