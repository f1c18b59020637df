#include "model/keychain_secret_store.h"

#include <qt6keychain/keychain.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>

namespace quorvel {
namespace {

const char* const kService = "Quorvel";

// QtKeychain queues every job in one process-wide executor that is not thread-safe and
// stays bound to the thread that ran the first job: once that thread ends, later jobs
// never start. So the process has exactly one keychain thread, shared by all stores,
// started on first use and stopped when the QCoreApplication goes away.
struct KeychainThread {
  QThread thread;
  QObject* context = nullptr;  // lives in `thread`; jobs are posted to it
};

std::mutex g_thread_mutex;
KeychainThread* g_thread = nullptr;
bool g_thread_stopped = false;

void stop_keychain_thread() {
  std::lock_guard lock(g_thread_mutex);
  g_thread_stopped = true;
  if (!g_thread) return;
  g_thread->thread.quit();
  // A job stuck in D-Bus must not hang the exit: then the thread is left to the OS.
  if (g_thread->thread.wait(QDeadlineTimer(3000))) delete g_thread;
  g_thread = nullptr;
}

KeychainThread* keychain_thread(std::string& error) {
  std::lock_guard lock(g_thread_mutex);
  if (g_thread_stopped) {
    error = "the keychain thread has stopped (application shutting down)";
    return nullptr;
  }
  if (g_thread) return g_thread;
  if (!QCoreApplication::instance()) {
    error = "the keychain needs a QCoreApplication";
    return nullptr;
  }
  auto* t = new KeychainThread;
  t->thread.setObjectName(QStringLiteral("quorvel-keychain"));
  t->context = new QObject;
  t->context->moveToThread(&t->thread);
  QObject::connect(&t->thread, &QThread::finished, t->context, &QObject::deleteLater);
  t->thread.start();
  qAddPostRoutine(&stop_keychain_thread);
  g_thread = t;
  return t;
}

struct JobOutcome {
  QKeychain::Error error = QKeychain::NoError;
  QString error_text;
  QByteArray data;
};

std::string seconds_text(std::chrono::milliseconds ms) {
  const auto tenths = ms.count() / 100;
  return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") +
         " s";
}

}  // namespace

struct KeychainSecretStore::Impl {
  std::atomic<std::chrono::milliseconds::rep> timeout_ms;

  // Creates the job (in the keychain thread), starts it and waits for its outcome.
  Status run(const std::string& what, const std::function<QKeychain::Job*()>& make,
             JobOutcome& outcome) {
    std::string error;
    KeychainThread* worker = keychain_thread(error);
    if (!worker) return Status::error("keychain: " + error);
    if (QThread::currentThread() == &worker->thread)
      return Status::error("keychain: called from its own thread while " + what);

    auto promise = std::make_shared<std::promise<JobOutcome>>();
    std::future<JobOutcome> future = promise->get_future();
    const bool posted = QMetaObject::invokeMethod(
        worker->context,
        [make, promise] {
          QKeychain::Job* job = make();
          // The caller may have given up waiting: the job deletes itself when done.
          job->setAutoDelete(true);
          // The lambda (and its promise) dies with the job, so a job destroyed without
          // finishing wakes the caller with a broken promise instead of a time-out.
          QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job* j) {
            JobOutcome result;
            result.error = j->error();
            result.error_text = j->errorString();
            if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(j))
              result.data = reader->binaryData();
            promise->set_value(std::move(result));
          });
          job->start();
        },
        Qt::QueuedConnection);
    if (!posted) return Status::error("keychain: could not post the job while " + what);

    const std::chrono::milliseconds timeout(timeout_ms.load());
    if (future.wait_for(timeout) != std::future_status::ready)
      return Status::error("keychain: no answer within " + seconds_text(timeout) + " while " +
                           what);
    try {
      outcome = future.get();
    } catch (const std::future_error&) {
      return Status::error("keychain: the job ended without a result while " + what);
    }
    return Status::ok();
  }

  static Status failure(const std::string& what, const JobOutcome& o) {
    return Status::error("keychain: failed " + what + ": " + o.error_text.toStdString() +
                         " (QtKeychain error " + std::to_string(static_cast<int>(o.error)) +
                         ")");
  }
};

KeychainSecretStore::KeychainSecretStore(std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
  set_timeout(timeout);
}

KeychainSecretStore::~KeychainSecretStore() = default;

void KeychainSecretStore::set_timeout(std::chrono::milliseconds timeout) {
  impl_->timeout_ms.store(timeout.count());
}

Status KeychainSecretStore::read(const std::string& key, std::optional<std::string>& out) {
  out.reset();
  const std::string what = "reading \"" + key + "\"";
  const QString qkey = QString::fromStdString(key);
  JobOutcome outcome;
  Status st = impl_->run(
      what,
      [qkey]() -> QKeychain::Job* {
        auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kService));
        job->setKey(qkey);
        return job;
      },
      outcome);
  if (!st) return st;
  if (outcome.error == QKeychain::EntryNotFound) return Status::ok();
  if (outcome.error != QKeychain::NoError) return Impl::failure(what, outcome);
  out.emplace(outcome.data.constData(), static_cast<size_t>(outcome.data.size()));
  outcome.data.fill('\0');
  return Status::ok();
}

Status KeychainSecretStore::write(const std::string& key, const std::string& secret) {
  const std::string what = "writing \"" + key + "\"";
  const QString qkey = QString::fromStdString(key);
  // Binary mode keeps arbitrary bytes exact (stored base64-encoded in the keyring).
  const QByteArray data(secret.data(), static_cast<qsizetype>(secret.size()));
  JobOutcome outcome;
  Status st = impl_->run(
      what,
      [qkey, data]() -> QKeychain::Job* {
        auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(kService));
        job->setKey(qkey);
        job->setBinaryData(data);
        return job;
      },
      outcome);
  if (!st) return st;
  if (outcome.error != QKeychain::NoError) return Impl::failure(what, outcome);
  return Status::ok();
}

Status KeychainSecretStore::remove(const std::string& key) {
  const std::string what = "removing \"" + key + "\"";
  const QString qkey = QString::fromStdString(key);
  JobOutcome outcome;
  Status st = impl_->run(
      what,
      [qkey]() -> QKeychain::Job* {
        auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kService));
        job->setKey(qkey);
        return job;
      },
      outcome);
  if (!st) return st;
  if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound)
    return Impl::failure(what, outcome);
  return Status::ok();
}

}  // namespace quorvel
