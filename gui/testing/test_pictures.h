#pragma once
// Small pictures written for the workbench tests, and a recorder that answers
// the message boxes.
#include "core/jpeg/bitmap.h"
#include "core/jpeg/jpeg_writer.h"
#include "core/testing/test_files.h"
#include "gui/platform/message_box.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>

namespace quenvale_test {

// A file's bytes, read by the path's own bytes; empty when it cannot be read.
inline QByteArray FileBytes(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = quenvale::testing::ReadBytes(path);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// A JPEG of w x h pixels: a smooth gradient with coloured noise on it, and a
// noisy magenta quarter at the bottom right, so every cleaner finds something
// and the counts move with the settings.
inline bool WriteNoisyJpeg(const QString& path, int w, int h, unsigned seed = 7)
{
    CBitmap bitmap;
    bitmap.Create(w, h);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-60, 60);
    std::uint8_t* bits = bitmap.Bits();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* pixel = bits + 3 * (std::size_t(y) * w + x);
            const bool magenta = x >= w / 2 && y >= h / 2;
            const int base[3] = {magenta ? 235 : 40 + 150 * x / w,
                                 magenta ? 20 : 60 + 120 * y / h,
                                 magenta ? 235 : 200 - 150 * x / w};
            for (int c = 0; c < 3; ++c)
                pixel[c] = std::uint8_t(std::clamp(base[c] + noise(random), 0, 255));
        }
    }
    return CJpegWriter::WriteJpegFile(bitmap, 95, path.toStdString()).Ok();
}

// The offscreen platform cannot grab the mouse and says so at every drag;
// the grab is still recorded by Qt, which is what the tests look at.
inline void QuietMouseGrabWarnings()
{
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (message.contains(QLatin1String("does not support grabbing the mouse")))
                return;
            if (previous)
                previous(type, context, message);
        });
}

// Answers Yes/No boxes from a queue and records every text shown, with its
// buttons and the answer Enter would give. A question with no answer queued is
// recorded and answered No; a queued kDefault (or Ok) takes the box's default,
// as Enter does. While `during` is set it runs before each answer, as the
// dialog's events run while a real box is open.
struct MessageBoxes {
    QStringList shown;
    QList<quenvale::MessageButtons> buttons;
    QList<quenvale::MessageAnswer> defaults;
    QList<quenvale::MessageAnswer> answers;
    int unexpected = 0;
    std::function<void()> during;

    // An answer to queue: whatever Enter would give for the box's buttons.
    static constexpr auto kDefault = quenvale::MessageAnswer(-1);

    void Install()
    {
        quenvale::SetMessageBoxHandler([this](const QString& text, quenvale::MessageButtons b) {
            shown << text;
            buttons << b;
            defaults << quenvale::DefaultAnswer(b);
            if (during)
                during();
            if (b == quenvale::MessageButtons::Ok)
                return quenvale::MessageAnswer::Ok;
            if (answers.isEmpty()) {
                ++unexpected;
                return quenvale::MessageAnswer::No;
            }
            const quenvale::MessageAnswer answer = answers.takeFirst();
            return answer == kDefault || answer == quenvale::MessageAnswer::Ok
                       ? quenvale::DefaultAnswer(b)
                       : answer;
        });
    }
    void Clear()
    {
        shown.clear();
        buttons.clear();
        defaults.clear();
        answers.clear();
        unexpected = 0;
        during = nullptr;
    }
};

}  // namespace quenvale_test
