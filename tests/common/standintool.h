#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "download/azcopy/azcopycommand.h"

// A temporary working directory with a scripted stand-in for AzCopy under the running system's name for
// it (data/azcopy, data/azcopymac; a script cannot stand in for azcopy.exe). The script first
// writes its own command line, one argument a line, to args.txt in the working directory. The process's
// working directory is switched to the temporary one for the stand-in's lifetime.
class StandInTool {
public:
    StandInTool() : m_previous(QDir::currentPath())
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("data"));
        QDir(m_dir.path()).mkpath(QStringLiteral("dest"));
        QDir::setCurrent(m_dir.path());
    }
    ~StandInTool() { QDir::setCurrent(m_previous); }
    StandInTool(const StandInTool &) = delete;
    StandInTool &operator=(const StandInTool &) = delete;

    bool isValid() const { return m_dir.isValid() && QDir::currentPath() == QDir(m_dir.path()).absolutePath(); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Writes the stand-in's shell script body (after the line that records the arguments).
    bool write(const QByteArray &body, bool executable = true) const
    {
        QFile tool(path(QStringLiteral("data/") + toolName()));
        if (!tool.open(QIODevice::WriteOnly))
            return false;
        tool.write("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > args.txt\n" + body);
        tool.close();
        QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner;
        if (executable)
            perms |= QFile::ExeOwner;
        return tool.setPermissions(perms);
    }
    static QString toolName()
    {
        return download::azcopyExecutableName(download::operatingSystemName()).value_or(QStringLiteral("azcopy"));
    }
    bool touch(const QString &name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::WriteOnly);
    }
    QString read(const QString &name) const
    {
        QFile f(path(name));
        if (!f.open(QIODevice::ReadOnly))
            return QStringLiteral("<missing>");
        return QString::fromLocal8Bit(f.readAll());
    }
    // The arguments after the executable, one a line, as the last run got them; empty when none ran.
    QStringList lastArguments() const
    {
        if (!QFileInfo::exists(path(QStringLiteral("args.txt"))))
            return {};
        QStringList lines = read(QStringLiteral("args.txt")).split(QLatin1Char('\n'));
        lines.removeLast();
        return lines.mid(1);
    }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};
