#pragma once

// Keeps the shared object that holds this code mapped until the process ends, whatever its host does.
// A plug-in that leaves a thread running past its own end (a load that would not stop in time) calls this
// first: a host that unloads the plug-in's library would otherwise pull the code from under that thread.
// Nothing happens in a program linked whole (the standalone, the tests). Returns false if it could not pin.
bool keepCodeLoaded();
