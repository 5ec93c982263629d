#pragma once
// What the series dialogs' tests share: a catalogue over a temporary folder,
// a way to act inside a modal dialog, and captured message boxes.
#include "gui/catalogue/picture_catalogue.h"
#include "gui/platform/message_box.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

namespace series_test {

// Copies photos of the shared set into folder under the given names.
inline bool CopyPhotos(const QString& folder, const QStringList& photos, const QStringList& names)
{
    for (int i = 0; i < names.size(); ++i)
        if (!QFile::copy(QStringLiteral(QUENVALE_PHOTOS "/") + photos[i % photos.size()],
                         folder + QLatin1Char('/') + names[i]))
            return false;
    return true;
}

// A catalogue of the named files of folder; the items at `selected` are selected.
inline CPictureCatalogue Catalogue(const QString& folder, const QStringList& names,
                                   const QList<int>& selected)
{
    CPictureCatalogue catalogue;
    for (int i = 0; i < names.size(); ++i) {
        auto item = std::make_unique<CPictureItem>();
        item->m_strName = names[i];
        item->m_strPath = folder + QLatin1Char('/') + names[i];
        item->m_bSelected = selected.contains(i);
        catalogue.m_names.append(item->m_strName);
        catalogue.m_paths.append(item->m_strPath);
        catalogue.m_items.push_back(std::move(item));
    }
    return catalogue;
}

// Runs act on the modal dialog of type Dialog as soon as one is open. A dialog
// that act left open (a failed check returns early) is closed, so no test hangs.
template <typename Dialog>
void WhenModal(std::function<void(Dialog*)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(dialog);
            if (dialog->isVisible())
                dialog->done(QDialog::Rejected);
        }
    });
    timer->start();
}

// Records every message box and answers it.
class MessageCapture {
public:
    explicit MessageCapture(quenvale::MessageAnswer answer = quenvale::MessageAnswer::Ok)
        : m_answer(answer)
    {
        quenvale::SetMessageBoxHandler([this](const QString& text, quenvale::MessageButtons) {
            texts.append(text);
            return m_answer;
        });
    }
    ~MessageCapture() { quenvale::SetMessageBoxHandler({}); }
    void Answer(quenvale::MessageAnswer answer) { m_answer = answer; }

    QStringList texts;

private:
    quenvale::MessageAnswer m_answer;
};

inline QStringList Listing(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

}  // namespace series_test
