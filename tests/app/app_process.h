#pragma once

// Runs the built program `Vellix` as a person would, in a private HOME with the XDG folders, a
// seal.json signed with the build's development key for a chosen environment and gateway, and the
// development backend's CA as its trust file.

#include "tools/devbackend/gateway_backend.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <string>

namespace vellix::test {

struct AppInstall {
  std::string environment = "development";
  int gatewayPort = 1;  // nothing listens there
  int chatPort = 1;
  std::string caPem;
};

class AppProcess {
 public:
  AppProcess();
  // Writes the signed seal.json and the trust file for `install`.
  void prepare(const AppInstall& install);
  std::filesystem::path root() const { return root_.path().toStdString(); }
  std::filesystem::path sealFile() const { return root() / "resources" / "seal.json"; }
  std::filesystem::path logFile() const { return root() / "data" / "vellix" / "log.txt"; }
  std::string log() const;
  QProcessEnvironment environment() const { return environment_; }
  void setVariable(const QString& name, const QString& value) { environment_.insert(name, value); }
  void removeVariable(const QString& name) { environment_.remove(name); }

  // Stores a remembered session where the program looks for it: its preferences folder and the
  // Secret Service of this process's session bus, which the program shares. False when it could
  // not be stored.
  bool rememberSession(const std::string& userId, const std::string& accessToken) const;

  // Starts the program with `arguments`; the process belongs to this object.
  QProcess& start(const QStringList& arguments = {});
  // Starts another process of the program in the same environment and waits (bounded) for its end;
  // answers its exit status, and what it wrote to stderr in `standardError` when given.
  int runSecond(const QStringList& arguments, int boundMs = 10000, std::string* standardError = nullptr);
  // Waits (bounded) until the log holds `line`.
  bool waitForLogLine(const std::string& line, int boundMs = 15000) const;
  // Ends the first process (if running) and waits for it.
  void stop();
  ~AppProcess();

 private:
  QTemporaryDir root_;
  QProcessEnvironment environment_;
  std::unique_ptr<QProcess> process_;
};

std::filesystem::path vellixProgram();

// The development backend's gateway on free ports, seeded from its fixture, and the program prepared
// for it (no chat service).
class GatewayAppTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // The gateway answers as for an install with nothing to update and a valid token of this user,
  // so a remembered session restores straight to the main window.
  void answerAsSignedIn(const std::string& userId, const std::string& username);

  devcert::Bundle tls_;
  std::unique_ptr<devbackend::GatewayBackend> gateway_;
  AppProcess app_;
};

}  // namespace vellix::test
