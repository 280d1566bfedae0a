// A program compiled against the NuGet package's assembly alone: it names the binding's types
// and prints the assembly's release and the native library it calls.
using System;
using System.Reflection;
using Zorbelt;
using Zorbelt.Native;

static class NuGetConsumer
{
    static int Main()
    {
        Assembly binding = typeof(Adapter).Assembly;
        var copyright = (AssemblyCopyrightAttribute)Attribute.GetCustomAttribute(
            binding, typeof(AssemblyCopyrightAttribute));
        Console.WriteLine("version " + binding.GetName().Version);
        Console.WriteLine("copyright " + copyright.Copyright);
        Console.WriteLine("native " + NativeMethods.Library);
        Console.WriteLine("slots " + Library.SlotCount);
        return 0;
    }
}
