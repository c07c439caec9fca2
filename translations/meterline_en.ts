<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>About</name>
    <message>
        <source>About Meterline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shows how much of your Claude subscription&apos;s usage allowance you have used.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>GraphicalSession</name>
    <message>
        <source>no graphical session found (DISPLAY and WAYLAND_DISPLAY are unset)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the Wayland session needs Qt&apos;s Wayland platform plugin (Debian: qt6-wayland)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot connect to the X display &quot;%1&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot connect to the Wayland display &quot;%1&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot connect to the Wayland display &quot;%1&quot; nor to the X display &quot;%2&quot;</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>History</name>
    <message>
        <source>At this pace: 100% by %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>At this pace: lasts to the reset (about %1%)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not enough readings for a forecast</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 · %2%</source>
        <comment>a reading: its time, its weekly use</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Meterline history</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pace to %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Weekly usage over the last 48 hours</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Line</name>
    <message>
        <source>5h %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>week %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>today %1% left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> · </source>
        <comment>between the parts of the short line</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Menu</name>
    <message>
        <source>5h  %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Week  —</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Today  —</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Week  %1%  · resets %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Week  %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Today  %1% left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Weekly target</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Icon shows</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show daily bar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tips to stretch Pro…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Launch at login (needs approval)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Launch at login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About Meterline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1%</source>
        <comment>a weekly target</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Automatic</source>
        <comment>the icon shows</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Today</source>
        <comment>the icon shows</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Week</source>
        <comment>the icon shows</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>5-hour</source>
        <comment>the icon shows</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>5h  %1%  · resets in %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1h %2m</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1  %2%  · resets %3</source>
        <comment>model name, percent, reset</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1  %2%</source>
        <comment>model name, percent</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>History…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Icon colours</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Automatic</source>
        <comment>icon colours</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>For a dark panel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>For a light panel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1  · limiting</source>
        <comment>a row: the limit that binds now</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Usage credits  %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 used</source>
        <comment>usage credits without a cap</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <comment>usage credits: used, cap</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 of %2 · %3%</source>
        <comment>usage credits: used, cap, percent</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Usage credits  %1</source>
        <comment>the amounts</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1  · %2 ago</source>
        <comment>a row, then how old its numbers are</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Accounts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1  · %2</source>
        <comment>an account&apos;s name, its folder</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1  · %2</source>
        <comment>an account, its problem</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add Claude Code folder…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove %1</source>
        <comment>an account&apos;s name</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Account closest to its limit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add Claude Code folder</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Notification</name>
    <message>
        <source>%1: %2</source>
        <comment>an account&apos;s name, the warning&apos;s title</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Notifications</name>
    <message>
        <source>Resets %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resets in %1 (%2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>5-hour window at %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Week at %1%, your weekly target</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Week at %1% · resets %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Week at %1%.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Today&apos;s budget used up</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 week at %2%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>5-hour window has reset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A new window starts with your next message.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Now at %1% · resets in %2 (%3).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>5-hour window at 80% and 95%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Week at the weekly target</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>5-hour window reset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notifications</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A model&apos;s week at 90%</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Platform</name>
    <message>
        <source>this computer</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Status</name>
    <message>
        <source>Not updated yet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Updated %1 ago</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>slowed down by Anthropic, retrying at %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in to Claude Code on %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>waiting for Claude Code to refresh login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>usage unavailable — Anthropic changed something</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>offline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 · numbers from %2 ago</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unmatched &apos;}&apos; in the format</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unmatched &apos;{&apos; in the format</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unknown placeholder {%1}</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>choose one of --json, --waybar and --format</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--format needs a template</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unknown argument %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>meterline status: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>meterline: cannot refresh: %1 (%2)
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 %2%</source>
        <comment>a model week in {models}</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 · cannot write to %2</source>
        <comment>the status line, then the state folder that cannot be used</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot read %1</source>
        <comment>the login file</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Updated %1 ago from Claude Code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--format is given twice</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>usage: meterline statusline [--format TEMPLATE] [--quiet]
  reads Claude Code&apos;s status-line input on standard input
  placeholders: those of meterline status, and {model}
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>meterline statusline: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>meterline status: no account %1
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--account needs a name or a folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>usage: meterline status [--json | --waybar | --format TEMPLATE] [--account NAME|FOLDER] [--follow]
  placeholders: {week} {five_hour} {today_left} {week_resets} {five_hour_resets} {status} {age} {sonnet} {opus} {models}
</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TimeText</name>
    <message>
        <source>%1m</source>
        <comment>minutes</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1h</source>
        <comment>hours</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1d</source>
        <comment>days</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Tooltip</name>
    <message>
        <source>5h %1% used</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>today %1% left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>week %1% used</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 week %2% used</source>
        <comment>model name, percent</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>usage credits %1</source>
        <comment>the amounts</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: %2</source>
        <comment>an account&apos;s name, its tooltip</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Updates</name>
    <message>
        <source>You have version %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Meterline is up to date.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version %1 is available.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open download page</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The check for updates failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Try again later, or see %1.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>In a terminal, &quot;meterline status&quot; shows the numbers without a display.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Meterline is already running.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Meterline is already running but does not answer; try again later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no private runtime folder; a second start cannot be detected.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>usage: meterline [--help | --version]
       meterline status [--json | --waybar | --format TEMPLATE] [--account NAME|FOLDER] [--follow]
       meterline statusline [--format TEMPLATE] [--quiet]
Without arguments, starts the tray app (it needs a desktop session).
&quot;meterline status --help&quot; describes the readout.
</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
