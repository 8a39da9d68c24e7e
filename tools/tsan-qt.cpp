// Linked into every program of a ThreadSanitizer build (UPLOAD_TSAN), nowhere
// else: it lets the sanitizer see how Qt hands work between threads, since
// the Qt it runs against is not instrumented. Nothing here changes what the
// programs do.
#include <QMetaObject>
#include <QThread>

#include <sanitizer/tsan_interface.h>

#include <dlfcn.h>
#include <sched.h>
#include <stdarg.h>
#include <sys/types.h>

namespace {

// The definition the program would have called without this file: Qt's
// (asked of Qt itself, which the upload starter loads only later and apart),
// or the sanitizer's wrapper of the C library's.
template <typename Fn>
Fn Next(Fn *cache, const char *name, bool ofQt = true) {
    Fn fn = __atomic_load_n(cache, __ATOMIC_ACQUIRE);
    if (!fn) {
        void *from = ofQt ? dlopen("libQt6Core.so.6", RTLD_LAZY | RTLD_NOLOAD) : RTLD_NEXT;
        fn = reinterpret_cast<Fn>(dlsym(from, name));
        __atomic_store_n(cache, fn, __ATOMIC_RELEASE);
    }
    return fn;
}

// Every thread's work inside a call handed over, for a QThread::wait that
// returns: Qt's threads are detached, so no join tells the sanitizer.
char g_threadsDone;

// A call handed to another thread (QMetaObject::invokeMethod): Qt queues it
// under its own mutex and counts its references with its own atomics, none of
// which the sanitizer sees. This wrapper orders the caller's capture, the
// call in the receiving thread and the destruction in whichever thread lets
// go last, as Qt's queue and reference count do.
class THandedOver : public QtPrivate::QSlotObjectBase {
public:
    explicit THandedOver(QtPrivate::QSlotObjectBase *call) : QSlotObjectBase(&Impl), call_(call) {
        __tsan_release(this);
    }

private:
    static void Impl(int which, QSlotObjectBase *base, QObject *receiver, void **args, bool *ret) {
        auto *self = static_cast<THandedOver *>(base);
        __tsan_acquire(self);
        switch (which) {
        case Call:
            self->call_->call(receiver, args);
            break;
        case Compare:
            *ret = self->call_->compare(args);
            break;
        case Destroy:
            self->call_->destroyIfLastRef();
            delete self;
            __tsan_release(&g_threadsDone);
            return;
        }
        __tsan_release(self);
        __tsan_release(&g_threadsDone);
    }

    QtPrivate::QSlotObjectBase *const call_;
};

}  // namespace

bool QMetaObject::invokeMethodImpl(QObject *object, QtPrivate::QSlotObjectBase *slot, Qt::ConnectionType type,
                                   void *ret) {
    using Fn = bool (*)(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *);
    static Fn next;
    return Next(&next, "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv")(
        object, new THandedOver(slot), type, ret);
}

bool QThread::wait(QDeadlineTimer deadline) {
    using Fn = bool (*)(QThread *, QDeadlineTimer);
    static Fn next;
    const bool ended = Next(&next, "_ZN7QThread4waitE14QDeadlineTimer")(this, deadline);
    if (ended)
        __tsan_acquire(&g_threadsDone);
    return ended;
}

// QProcess starts a child with clone(CLONE_VM | CLONE_VFORK): the child runs
// in the parent's memory until it execs, and the sanitizer's own clone wrapper
// (gcc 12, clang 14) then marks the *parent* as a forked child. From then on
// the parent is not watched at all, and dies at its next new thread. Without
// CLONE_VM the child has a copy of the memory, as after a fork, which the
// sanitizer follows; CLONE_VFORK stays, so the parent still goes on only once
// the child has exec'd, and no one sees the child before it is the program
// (a test that signals it as soon as it holds a file would kill the copy).
extern "C" int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...) {
    va_list ap;
    va_start(ap, arg);
    pid_t *parentTid = va_arg(ap, pid_t *);
    void *tls = va_arg(ap, void *);
    pid_t *childTid = va_arg(ap, pid_t *);
    va_end(ap);
    using Fn = int (*)(int (*)(void *), void *, int, void *, ...);
    static Fn next;
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK) && !(flags & CLONE_THREAD))
        flags &= ~CLONE_VM;
    return Next(&next, "clone", false)(fn, stack, flags, arg, parentTid, tls, childTid);
}
