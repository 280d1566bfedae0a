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
}
