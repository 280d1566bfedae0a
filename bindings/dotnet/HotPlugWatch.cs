// HotPlugWatch.cs - arrivals and removals delivered to a .NET delegate.
//
// The library holds one callback and one trace switch per process, set by one call. The
// function pointer it gets belongs to a static delegate that lives as long as the process, so
// the monitor thread can never call into a collected one, even while a handler is replaced.
using System;
using System.Threading;
using Zorbelt.Native;

namespace Zorbelt
{
    /// <summary>Calls <c>handler(index, arrived)</c> on the library's monitor thread for each
    /// arrival and removal while it is not disposed. One watch at a time per process: a new one
    /// replaces the handler of the one before. An exception the handler throws is written to
    /// the standard error stream; it must not unwind into the library's thread.</summary>
    public sealed class HotPlugWatch : IDisposable
    {
        static readonly object Gate = new object();
        static readonly USBNotifyCallback Trampoline = Dispatch;
        static Action<byte, bool> handler;  // kept referenced for as long as it is set
        static HotPlugWatch current;
        static bool trace = true;

        public HotPlugWatch(Action<byte, bool> onEvent)
        {
            if (onEvent == null) throw new ArgumentNullException(nameof(onEvent));
            lock (Gate)
            {
                Volatile.Write(ref handler, onEvent);
                current = this;
                Apply();
            }
        }

        /// <summary>Removes the handler, unless a newer watch replaced it. When it returns, the
        /// handler is not running and is never called again (the library's
        /// Zorbelt_SetUSBNotify waits for a call in flight), unless called from the handler
        /// itself.</summary>
        public void Dispose()
        {
            lock (Gate)
            {
                if (current != this) return;
                current = null;
                Volatile.Write(ref handler, null);
                Apply();
            }
        }

        // Read without the gate: a handler's failed read must not wait for a Dispose that
        // waits for the handler.
        internal static bool TraceOn => Volatile.Read(ref trace);

        internal static void SetTrace(bool on)
        {
            lock (Gate)
            {
                trace = on;
                Apply();
            }
        }

        static void Apply()
        {
            NativeMethods.Zorbelt_SetUSBNotify(trace ? (byte)1 : (byte)0,
                Volatile.Read(ref handler) != null ? Trampoline : null);
        }

        static void Dispatch(byte index, byte status)
        {
            Action<byte, bool> h = Volatile.Read(ref handler);
            if (h == null) return;
            try
            {
                h(index, status == NativeMethods.DeviceArrived);
            }
            catch (Exception e)
            {
                Console.Error.WriteLine("Zorbelt hot-plug handler: " + e);
            }
        }
    }
}
