// The precompiled headers' own targets compile this file and nothing else.
