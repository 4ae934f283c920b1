// Runs tessaro-cli as a user does, for the tests that drive the program
// itself: its exit status (-1 when it crashed or did not end in time) and
// what it printed.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct CliRun {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Waits for the program at most five minutes: a test card scans in seconds.
CliRun run_program(const QString &program, const QStringList &args,
                   const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// Tests built with TESSARO_CLI, the program's path, call it by name.
#ifdef TESSARO_CLI
inline CliRun tessaro_cli(const QStringList &args,
                          const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    return run_program(QStringLiteral(TESSARO_CLI), args, env);
}
#endif
