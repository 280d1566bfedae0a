// AssemblyInfo.cs - the binding assembly's name, release and licence, as .NET tools read them.
using System.Reflection;

[assembly: AssemblyTitle("Zorbelt .NET binding")]
[assembly: AssemblyDescription("C# binding of Zorbelt.dll, the host library for the Zorbelt USB adapter")]
[assembly: AssemblyCompany("The Zorbelt developers")]
[assembly: AssemblyProduct("Zorbelt")]
[assembly: AssemblyCopyright("Copyright (c) 2026 The Zorbelt developers, MIT License")]
[assembly: AssemblyVersion("0.2.0")]
[assembly: AssemblyFileVersion("0.2.0")]
[assembly: AssemblyInformationalVersion("0.2.0")]
