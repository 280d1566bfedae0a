// ZorbeltException.cs - what the idiomatic layer throws when an export reports failure.
using System;

namespace Zorbelt
{
    /// <summary>An export of Zorbelt.dll failed. <see cref="Export"/> names it, <see cref="Cause"/>
    /// says what the binding could tell about why; the library's own account is in Zorbelt.log.
    /// Arguments the C call would cut short or cannot carry throw ArgumentException instead,
    /// before any request.</summary>
    public class ZorbeltException : Exception
    {
        public string Export { get; }
        public string Cause { get; }

        public ZorbeltException(string export, string cause)
            : base(export + " failed: " + cause)
        {
            Export = export;
            Cause = cause;
        }
    }

    /// <summary>A call failed after an earlier failure on the same adapter that no reset has
    /// mended: the library holds the adapter out of step and sends nothing on it until
    /// <see cref="Adapter.Reset"/> (or a reopen). The driver's own requests (FIFO, driver
    /// version, reset) go on working.</summary>
    public class ZorbeltOutOfStepException : ZorbeltException
    {
        public ZorbeltOutOfStepException(string export)
            : base(export, "the adapter is out of step after an earlier failure; Reset() it " +
                           "(Zorbelt_ResetDevice) or reopen it")
        {
        }
    }
}
