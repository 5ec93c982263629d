/*
 * Holds one message handler for the whole process, guarded by a mutex.
 */
#include "core/base/messages.h"

#include <cstdio>
#include <mutex>

namespace quenvale {
namespace {
std::mutex g_mutex;
MessageHandler g_handler;
}  // namespace

void ShowMessage(const std::string& text)
{
    // Copied under the lock but called after its release, so a handler may itself call ShowMessage
    // or SetMessageHandler without a deadlock.
    MessageHandler handler;
    {
        std::lock_guard lock(g_mutex);
        handler = g_handler;
    }
    if (handler)
        handler(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

MessageHandler SetMessageHandler(MessageHandler handler)
{
    std::lock_guard lock(g_mutex);
    // After the swap the parameter holds the previous handler, which is returned.
    std::swap(g_handler, handler);
    return handler;
}

}  // namespace quenvale
