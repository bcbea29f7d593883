
// ---- luma ----
// Rec. 601 weights, shared by the auxiliary passes and the common library.
const vec3 kLuma = vec3( 0.299, 0.587, 0.114 );
