#pragma once

#include <QStringList>

// Exit statuses of the command-line tool.
constexpr int EXIT_OK = 0;
constexpr int EXIT_USAGE = 1;
constexpr int EXIT_SOURCE = 2;
constexpr int EXIT_DESTINATION = 3;

// Says what is wrong with the command line, then how it is used; returns
// EXIT_USAGE.
int usage_error(const QString &problem);

int drives_command(const QStringList &args);
int scan_command(const QStringList &args);
int recover_command(const QStringList &args);
int image_command(const QStringList &args);
