/*
 * Runs the program with the given environment and waits up to five minutes, killing it past that;
 * a crash or a kill gives status -1, with both output streams captured.
 */
#include "support/cli_run.h"

#include <QProcess>

CliRun run_program(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
    }
    CliRun run;
    run.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}
