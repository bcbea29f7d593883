
// Integer hashes (PCG-style), uniform in 0..1.
float random( uint x )
{
	x = x * 747796405u + 2891336453u;
	x = ( ( x >> ( ( x >> 28u ) + 4u ) ) ^ x ) * 277803737u;
	x = ( x >> 22u ) ^ x;
	return float( x ) / 4294967295.0;
}
vec3 random3( uvec3 v )
{
	v = v * 1664525u + 1013904223u;
	v.x += v.y * v.z; v.y += v.z * v.x; v.z += v.x * v.y;
	v ^= v >> 16u;
	v.x += v.y * v.z; v.y += v.z * v.x; v.z += v.x * v.y;
	return vec3( v ) / 4294967295.0;
}
