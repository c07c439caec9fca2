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
        <source>Sonnet</source>
        <comment>the model of a weekly window of its own</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Opus</source>
        <comment>the model of a weekly window of its own</comment>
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
</context>
</TS>
