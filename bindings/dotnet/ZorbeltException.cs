// ZorbeltException.cs - what the idiomatic layer throws when an export reports failure, with the
// cause the thread's last-error code names.
using System;

namespace Zorbelt
{
    /// <summary>An export of Zorbelt.dll failed. <see cref="Export"/> names it, <see cref="Code"/>
    /// is the thread's last-error code it left (zorbelt.h has the table), <see cref="Cause"/> says
    /// what that code means; Zorbelt.log tells more. Arguments the C call would cut short or
    /// cannot carry throw ArgumentException instead, before any request.</summary>
    public class ZorbeltException : Exception
    {
        public string Export { get; }
        public uint Code { get; }
        public string Cause { get; }

        public ZorbeltException(string export, uint code)
            : this(export, code, LastError.CauseOf(code), export + " failed: " + LastError.CauseOf(code))
        {
        }

        protected ZorbeltException(string export, uint code, string cause, string message)
            : base(message)
        {
            Export = export;
            Code = code;
            Cause = cause;
        }
    }

    /// <summary>The library refused the call because the adapter is out of step after an earlier
    /// failure that no reset has mended: it sent nothing, and sends nothing on that adapter until
    /// <see cref="Adapter.Reset"/> (or a reopen). The driver's own requests (FIFO, driver
    /// version, reset) go on working.</summary>
    public class ZorbeltOutOfStepException : ZorbeltException
    {
        public ZorbeltOutOfStepException(string export)
            : base(export, LastError.OutOfStep, LastError.CauseOf(LastError.OutOfStep),
                   export + " failed: " + LastError.CauseOf(LastError.OutOfStep) + " (Reset())")
        {
        }
    }

    /// <summary>No adapter with the serial number asked for is present: nothing was opened or
    /// sent.</summary>
    public class ZorbeltNoSuchAdapterException : ZorbeltException
    {
        public string Serial { get; }

        public ZorbeltNoSuchAdapterException(string serial)
            : base("Zorbelt_OpenDeviceByNumber", LastError.BadUnit,
                   $"no adapter with serial number {serial} is present",
                   $"no adapter with serial number {serial} is present")
        {
            Serial = serial;
        }
    }
}
