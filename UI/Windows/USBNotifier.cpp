/*
 * Collects block-device events from the watcher's thread into a locked queue. Once per turn of the
 * main loop it turns them into the application's attach and detach notifications. HandleEvent
 * appends each event and posts at most one Flush while one is still queued. Flush empties the
 * queue under the lock and posts the notifications outside it.
 */
#include "Windows/USBNotifier.h"

#include <QDebug>
#include <QVariantList>
#include <QVariantMap>

#include "MainThreadHandOver.h"
#include "UIPlatform/NotificationCenter.h"
#include "UIPlatform/Texts.h"

namespace velmora::windows {

USBNotifier::USBNotifier(QObject* parent) : QObject(parent) {}

USBNotifier::~USBNotifier() {
    Stop();
}

bool USBNotifier::Start() {
    return watcher_.Start([this](const platform::BlockDeviceEvent& event) { HandleEvent(event); });
}

void USBNotifier::Stop() {
    watcher_.Stop();
}

QString USBNotifier::BSDName2DevPath(const std::string& name) {
    return QStringLiteral("/dev/") + QString::fromStdString(name);
}

QString USBNotifier::DetachName(const QString& name) {
    if (name == QLatin1String("OHCI Root Hub Simulation"))
        return ui::texts::Text(QStringLiteral("USB Bus"));
    if (name == QLatin1String("EHCI Root Hub Simulation"))
        return ui::texts::Text(QStringLiteral("USB 2.0 Bus"));
    return name;
}

void USBNotifier::HandleEvent(const platform::BlockDeviceEvent& event) {
    std::lock_guard lock(mutex_);
    pending_.push_back(event);
    // A Flush already posted will carry this event too, so three events before the next turn give
    // a single Flush.
    if (flushQueued_)
        return;
    flushQueued_ = true;
    qthandover::PostToMainThread(this, [this] { Flush(); });
}

void USBNotifier::Flush() {
    std::vector<platform::BlockDeviceEvent> events;
    {
        std::lock_guard lock(mutex_);
        // Swapping under the lock takes every queued event at once. Clearing flushQueued_ in the
        // same hold means any later event posts a fresh Flush instead of being left in the queue.
        events.swap(pending_);
        flushQueued_ = false;
    }
    QVariantList arrived;
    QStringList removed;
    for (const platform::BlockDeviceEvent& event : events) {
        if (event.kind == platform::BlockDeviceEvent::Kind::Appeared) {
            QVariantMap medium;
            medium.insert(QStringLiteral("VolumePath"), BSDName2DevPath(event.name));
            medium.insert(QStringLiteral("VolumeSize"), static_cast<qint64>(event.sizeBytes));
            medium.insert(QStringLiteral("isDisk"), event.devtype == "disk");
            arrived << medium;
        } else {
            removed << DetachName(QString::fromStdString(event.name));
        }
    }
    auto& center = ui::NotificationCenter::defaultCenter();
    // All arrivals of one flush go out in a single notification, while each removal gets a
    // notification of its own.
    if (!arrived.isEmpty())
        center.post(QStringLiteral("RefreshAttachDevice"), arrived);
    for (const QString& name : removed) {
        qInfo().noquote() << "usb detatch name =" << name;
        center.post(QStringLiteral("RefreshDetachDevice"),
                    QVariantMap{{QStringLiteral("USBPath"), name}});
    }
}

}  // namespace velmora::windows
