#include "platform/windows/Backends.h"

#include <QThread>

#include <windows.h>

#include <chrono>

// The claim is a named mutex of the user's session: of two processes starting at once exactly
// one creates it, and the system drops it when the holder ends, however it ends. The holder
// keeps a message-only window (the walk over top-level windows never meets it) to which a
// later start posts its `-capture`.

namespace platform::windows {
namespace {

const wchar_t MutexName[] = L"Local\\Vantelo-instance";
const wchar_t WindowClass[] = L"VanteloInstanceRequests";

UINT captureMessage()
{
    static const UINT message = RegisterWindowMessageW(L"Vantelo-capture");
    return message;
}

class InstanceClaimWindows final : public InstanceClaim
{
public:
    InstanceClaimWindows()
    {
        mutex_ = CreateMutexW(nullptr, TRUE, MutexName);
        // A mutex the system would not make is no sign of another copy: this one runs.
        held_ = !mutex_ || GetLastError() != ERROR_ALREADY_EXISTS;
        if (!held_)
            return;
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &InstanceClaimWindows::windowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = WindowClass;
        RegisterClassExW(&wc);
        window_ = CreateWindowExW(0, WindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  wc.hInstance, nullptr);
        if (window_)
            SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    ~InstanceClaimWindows() override
    {
        if (window_) {
            SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
            DestroyWindow(window_);
        }
        if (mutex_) {
            if (held_)
                ReleaseMutex(mutex_);
            CloseHandle(mutex_);
        }
    }

    InstanceClaimWindows(const InstanceClaimWindows&) = delete;
    InstanceClaimWindows& operator=(const InstanceClaimWindows&) = delete;

    bool held() const override { return held_; }

    // The holder may still be starting: its window comes a moment after its claim.
    bool askHolderToCapture() override
    {
        using namespace std::chrono;
        const auto until = steady_clock::now() + seconds(5);
        do {
            if (HWND holder = FindWindowExW(HWND_MESSAGE, nullptr, WindowClass, nullptr))
                return PostMessageW(holder, captureMessage(), 0, 0);
            QThread::msleep(50);
        } while (steady_clock::now() < until);
        return false;
    }

    void listen() override
    {
        listening_ = true;
        for (; pending_ > 0; --pending_)
            emit captureRequested();
    }

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l)
    {
        auto* self =
            reinterpret_cast<InstanceClaimWindows*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == captureMessage()) {
            if (self->listening_)
                emit self->captureRequested();
            else
                ++self->pending_;
            return 0;
        }
        return DefWindowProcW(window, message, w, l);
    }

    HANDLE mutex_ = nullptr;
    HWND window_ = nullptr;
    bool held_ = false;
    bool listening_ = false;
    int pending_ = 0;
};

} // namespace

std::unique_ptr<InstanceClaim> claimInstance(QString*)
{
    return std::make_unique<InstanceClaimWindows>();
}

} // namespace platform::windows
