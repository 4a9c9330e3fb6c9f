#!/usr/bin/python3
"""Writes the graph runner's test cases: graphs, inputs and expected outputs.

Every expected output comes from a NumPy implementation of the op written
here from TensorFlow's documented semantics, never from the runner.

Usage: make_graphs.py <dir with cantorix_tf_graph_pb2.py> <output dir>

Output, per case <name>:
  <name>.pb / <name>.pbtxt        the graph (binary, and text for review)
  <name>.feed.<node>.tensor       the value fed to placeholder <node>
  <name>.expected.tensor          the expected value of the output node
and cases.txt with one line per case:
  ok   <name> <output node> <tolerance> <fed node>...
  fail <name> <output node> <build|run> <fed node>... -- <expected text>
Tensor files: int32 dtype (1 float, 3 int32), int32 rank, int64 dims, then
the little-endian elements.
"""
import os
import struct
import sys

import numpy as np

sys.path.insert(0, sys.argv[1])
import cantorix_tf_graph_pb2 as pb  # noqa: E402
from google.protobuf import text_format  # noqa: E402

OUT = sys.argv[2]
RNG = np.random.default_rng(20261212)
F32, I32 = 1, 3
CASES = []


# --- graph building -------------------------------------------------------

def attr_value(v):
    a = pb.AttrValue()
    if isinstance(v, bool):
        a.b = v
    elif isinstance(v, int):
        a.i = v
    elif isinstance(v, float):
        a.f = v
    elif isinstance(v, (str, bytes)):
        a.s = v.encode() if isinstance(v, str) else v
    elif isinstance(v, list):
        a.list.i.extend(v)
    elif isinstance(v, tuple) and v[0] == "type":
        a.type = v[1]
    elif isinstance(v, pb.TensorProto):
        a.tensor.CopyFrom(v)
    else:
        raise TypeError(v)
    return a


def dtype_of(arr):
    return F32 if arr.dtype == np.float32 else I32


def tensor_proto(arr, as_list=False):
    t = pb.TensorProto()
    t.dtype = dtype_of(arr)
    for d in arr.shape:
        t.tensor_shape.dim.add().size = d
    if as_list:
        (t.float_val if t.dtype == F32 else t.int_val).extend(arr.ravel().tolist())
    else:
        t.tensor_content = arr.astype("<f4" if t.dtype == F32 else "<i4").tobytes()
    return t


class Graph:
    def __init__(self):
        self.g = pb.GraphDef()
        self.g.versions.producer = 27

    def node(self, name, op, inputs=(), **attrs):
        n = self.g.node.add()
        n.name, n.op = name, op
        n.input.extend(inputs)
        for k, v in attrs.items():
            n.attr[k].CopyFrom(attr_value(v))
        return name

    def const(self, name, arr, as_list=False):
        arr = np.asarray(arr)
        return self.node(name, "Const", value=tensor_proto(arr, as_list), dtype=("type", dtype_of(arr)))

    def placeholder(self, name, dtype=F32):
        return self.node(name, "Placeholder", dtype=("type", dtype))


def write_tensor(path, arr):
    arr = np.array(arr, order="C")  # keeps 0-d arrays 0-d
    code = F32 if arr.dtype == np.float32 else I32
    with open(path, "wb") as f:
        f.write(struct.pack("<ii", code, arr.ndim))
        f.write(struct.pack("<%dq" % arr.ndim, *arr.shape))
        f.write(arr.astype("<f4" if code == F32 else "<i4").tobytes())


def save_graph(name, g):
    with open(os.path.join(OUT, name + ".pb"), "wb") as f:
        f.write(g.g.SerializeToString())
    with open(os.path.join(OUT, name + ".pbtxt"), "w") as f:
        f.write(text_format.MessageToString(g.g))


def ok_case(name, g, output, feeds, expected, tol=1e-6):
    assert expected.dtype in (np.float32, np.int32), (name, expected.dtype)
    save_graph(name, g)
    for node, value in feeds.items():
        write_tensor(os.path.join(OUT, "%s.feed.%s.tensor" % (name, node)), value)
    write_tensor(os.path.join(OUT, name + ".expected.tensor"), expected)
    CASES.append("ok %s %s %g %s" % (name, output, tol, " ".join(feeds)))


def fail_case(name, g, output, stage, feeds, text):
    save_graph(name, g)
    for node, value in feeds.items():
        write_tensor(os.path.join(OUT, "%s.feed.%s.tensor" % (name, node)), value)
    CASES.append("fail %s %s %s %s -- %s" % (name, output, stage, " ".join(feeds), text))


def randf(*shape, scale=1.0):
    return (RNG.standard_normal(shape) * scale).astype(np.float32)


# --- NumPy references ---------------------------------------------------------

def ref_floormod(x, y):
    if x.dtype == np.int32:
        return (x - np.floor_divide(x, y) * y).astype(np.int32)
    r = np.fmod(x, y)
    return np.where((r != 0) & ((y < 0) != (r < 0)), r + y, r).astype(np.float32)


def ref_int_div(x, y):
    q = np.abs(x.astype(np.int64)) // np.abs(y.astype(np.int64))
    return (q * np.sign(x) * np.sign(y)).astype(np.int32)


def ref_softmax(x):
    e = np.exp(x.astype(np.float64) - x.max(axis=-1, keepdims=True))
    return (e / e.sum(axis=-1, keepdims=True)).astype(np.float32)


def window_geometry(size, k, s, d, padding):
    eff = (k - 1) * d + 1
    if padding == "VALID":
        return (size - eff + s) // s, 0
    out = -(-size // s)
    return out, max((out - 1) * s + eff - size, 0) // 2


def ref_conv2d(x, w, strides, dilations, padding):
    """Shift-and-accumulate convolution in float64."""
    n, h, wd, c = x.shape
    kh, kw, _, o = w.shape
    sh, sw = strides
    dh, dw = dilations
    oh, pt = window_geometry(h, kh, sh, dh, padding)
    ow, pl = window_geometry(wd, kw, sw, dw, padding)
    big = np.zeros((n, h + 2 * kh * dh + oh * sh, wd + 2 * kw * dw + ow * sw, c))
    big[:, kh * dh:kh * dh + h, kw * dw:kw * dw + wd, :] = x
    out = np.zeros((n, oh, ow, o))
    for i in range(kh):
        for j in range(kw):
            y0 = kh * dh - pt + i * dh
            x0 = kw * dw - pl + j * dw
            patch = big[:, y0:y0 + (oh - 1) * sh + 1:sh, x0:x0 + (ow - 1) * sw + 1:sw, :]
            out += patch @ w[i, j].astype(np.float64)
    return out.astype(np.float32)


def ref_pool(x, k, s, padding, average):
    n, h, w, c = x.shape
    oh, pt = window_geometry(h, k[0], s[0], 1, padding)
    ow, pl = window_geometry(w, k[1], s[1], 1, padding)
    out = np.zeros((n, oh, ow, c), np.float32)
    for y in range(oh):
        for xo in range(ow):
            y0, x0 = y * s[0] - pt, xo * s[1] - pl
            win = x[:, max(y0, 0):min(y0 + k[0], h), max(x0, 0):min(x0 + k[1], w), :]
            if average:
                out[:, y, xo, :] = win.astype(np.float64).mean(axis=(1, 2))
            else:
                out[:, y, xo, :] = win.max(axis=(1, 2))
    return out


def ref_space_to_batch(x, block, pads):
    m = len(block)
    padded = np.pad(x, [(0, 0)] + [tuple(p) for p in pads] + [(0, 0)] * (x.ndim - 1 - m))
    b = x.shape[0]
    shape = [b]
    for i in range(m):
        shape += [padded.shape[1 + i] // block[i], block[i]]
    rest = list(padded.shape[1 + m:])
    r = padded.reshape(shape + rest)
    perm = [2 + 2 * i for i in range(m)] + [0] + [1 + 2 * i for i in range(m)] + \
        list(range(1 + 2 * m, 1 + 2 * m + len(rest)))
    r = r.transpose(perm)
    return r.reshape([b * int(np.prod(block))] + [shape[1 + 2 * i] for i in range(m)] + rest)


def ref_batch_to_space(x, block, crops):
    m = len(block)
    b = x.shape[0] // int(np.prod(block))
    spatial = list(x.shape[1:1 + m])
    rest = list(x.shape[1 + m:])
    r = x.reshape(list(block) + [b] + spatial + rest)
    perm = [m]
    for i in range(m):
        perm += [m + 1 + i, i]
    perm += list(range(1 + 2 * m, 1 + 2 * m + len(rest)))
    r = r.transpose(perm).reshape([b] + [spatial[i] * block[i] for i in range(m)] + rest)
    idx = [slice(None)] + [slice(c[0], r.shape[1 + i] - c[1]) for i, c in enumerate(crops)]
    return r[tuple(idx)]


def ref_strided_slice(x, begin, end, strides, bm=0, em=0, elm=0, nam=0, sam=0):
    idx = []
    for i in range(len(begin)):
        bit = 1 << i
        if elm & bit:
            idx.append(Ellipsis)
        elif nam & bit:
            idx.append(np.newaxis)
        elif sam & bit:
            idx.append(begin[i])
        else:
            idx.append(slice(None if bm & bit else begin[i], None if em & bit else end[i], strides[i]))
    return x[tuple(idx)]


# --- per-op cases -------------------------------------------------------------

def binary_cases():
    shapes = [((2, 3), (2, 3)), ((2, 3), ()), ((4, 1, 3), (5, 1)), ((1,), (3, 2, 1)), ((2, 0, 3), (3,))]
    refs = {
        "Add": np.add, "Sub": np.subtract, "Mul": np.multiply, "Div": np.divide,
        "FloorMod": ref_floormod,
    }
    for op, ref in refs.items():
        for k, (sa, sb) in enumerate(shapes):
            a = randf(*sa, scale=3)
            b = randf(*sb, scale=3)
            if op in ("Div", "FloorMod"):
                b = np.where(np.abs(b) < 0.25, np.float32(0.5), b).astype(np.float32)
            g = Graph()
            g.placeholder("a")
            g.const("b", b)
            g.node("out", op, ["a", "b"], T=("type", F32))
            ok_case("%s_f32_%d" % (op.lower(), k), g, "out", {"a": a}, ref(a, b).astype(np.float32), 1e-6)
    # int32 with negative operands, broadcasting a row
    a = np.array([[7, -7, 6, -6], [0, 5, -5, 2147483647]], np.int32)
    b = np.array([3, 3, -4, -4], np.int32)
    for op, ref in {"Add": lambda x, y: (x.astype(np.int64) + y).astype(np.int32), "Sub": np.subtract,
                    "Mul": np.multiply, "Div": ref_int_div, "FloorMod": ref_floormod}.items():
        g = Graph()
        g.placeholder("a", I32)
        g.const("b", b)
        g.node("out", op, ["a", "b"], T=("type", I32))
        with np.errstate(over="ignore"):
            exp = ref(a, b).astype(np.int32)
        ok_case("%s_i32" % op.lower(), g, "out", {"a": a}, exp, 0)
    g = Graph()
    g.placeholder("a", I32)
    g.const("zero", np.array([1, 0], np.int32))
    g.node("out", "FloorMod", ["a", "zero"])
    fail_case("floormod_by_zero", g, "out", "run", {"a": np.array([4, 5], np.int32)}, "division by zero")
    g = Graph()
    g.placeholder("a")
    g.const("b", randf(3))
    g.node("out", "Add", ["a", "b"])
    fail_case("add_no_broadcast", g, "out", "run", {"a": randf(2, 4)}, "do not broadcast")


def unary_cases():
    x = np.concatenate([randf(20, scale=4), np.array([0.0, -0.0, 1e-30], np.float32)])
    for op, ref in {"Abs": np.abs, "Relu": lambda v: np.maximum(v, 0),
                    "Rsqrt": lambda v: (1 / np.sqrt(v.astype(np.float64))).astype(np.float32)}.items():
        inp = np.abs(x) + np.float32(0.01) if op == "Rsqrt" else x
        g = Graph()
        g.placeholder("x")
        g.node("out", op, ["x"])
        ok_case(op.lower(), g, "out", {"x": inp.reshape(23, 1)}, ref(inp).reshape(23, 1).astype(np.float32), 1e-6)
    xi = np.array([-5, 0, 3, -2147483647], np.int32)
    for op, ref in {"Abs": np.abs, "Relu": lambda v: np.maximum(v, 0)}.items():
        g = Graph()
        g.placeholder("x", I32)
        g.node("out", op, ["x"])
        ok_case(op.lower() + "_i32", g, "out", {"x": xi}, ref(xi).astype(np.int32), 0)


def bias_softmax_cases():
    x = randf(2, 3, 4)
    bias = randf(4)
    g = Graph()
    g.placeholder("x")
    g.const("bias", bias)
    g.node("out", "BiasAdd", ["x", "bias"], T=("type", F32))
    ok_case("biasadd_nhwc", g, "out", {"x": x}, x + bias)
    bias3 = randf(3)
    g = Graph()
    g.placeholder("x")
    g.const("bias", bias3)
    g.node("out", "BiasAdd", ["x", "bias"], data_format="NCHW")
    ok_case("biasadd_nchw", g, "out", {"x": x}, x + bias3.reshape(1, 3, 1))
    for k, x in enumerate([randf(5, 7, scale=10), np.array([[1000.0, 1001.0, -1000.0]], np.float32),
                           randf(2, 2, 3)]):
        g = Graph()
        g.placeholder("x")
        g.node("out", "Softmax", ["x"])
        ok_case("softmax_%d" % k, g, "out", {"x": x}, ref_softmax(x), 1e-6)


def shape_cases():
    x = randf(2, 1, 3, 1)
    g = Graph()
    g.placeholder("x")
    g.node("out", "Shape", ["x"])
    ok_case("shape", g, "out", {"x": x}, np.array(x.shape, np.int32), 0)
    for k, (shape, expect) in enumerate([([3, -1], (3, 2)), ([-1], (6,)), ([6, 1, 1], (6, 1, 1))]):
        v = randf(2, 3)
        g = Graph()
        g.placeholder("x")
        g.const("shape", np.array(shape, np.int32))
        g.node("out", "Reshape", ["x", "shape"])
        ok_case("reshape_%d" % k, g, "out", {"x": v}, v.reshape(expect))
    for k, dim in enumerate([0, 2, -1, -3]):
        v = randf(2, 3)
        g = Graph()
        g.placeholder("x")
        g.const("dim", np.array(dim, np.int32))
        g.node("out", "ExpandDims", ["x", "dim"])
        ok_case("expanddims_%d" % k, g, "out", {"x": v}, np.expand_dims(v, dim))
    for k, dims in enumerate([[], [1], [-1, 1]]):
        g = Graph()
        g.placeholder("x")
        g.node("out", "Squeeze", ["x"], squeeze_dims=dims)
        ok_case("squeeze_%d" % k, g, "out", {"x": x}, np.squeeze(x, tuple(dims) if dims else None))
    g = Graph()
    g.placeholder("x")
    g.node("out", "Squeeze", ["x"], squeeze_dims=[2])
    fail_case("squeeze_not_one", g, "out", "run", {"x": x}, "cannot squeeze dimension 2")
    v = np.array([[-2.7, 2.7, 0.5], [1e10, -1e10, 3.0]], np.float32)
    g = Graph()
    g.placeholder("x")
    g.node("as_int", "Cast", ["x"], SrcT=("type", F32), DstT=("type", I32))
    ok_case("cast_to_int", g, "as_int", {"x": v},
            np.clip(np.trunc(v.astype(np.float64)), -2**31, 2**31 - 1).astype(np.int32), 0)
    vi = np.array([-3, 16777217, 5], np.int32)
    g = Graph()
    g.placeholder("x", I32)
    g.node("out", "Cast", ["x"], DstT=("type", F32))
    ok_case("cast_to_float", g, "out", {"x": vi}, vi.astype(np.float32))
    g = Graph()
    g.placeholder("x")
    g.node("out", "Identity", ["x"])
    ok_case("identity", g, "out", {"x": x}, x)
    g = Graph()
    g.placeholder("x")
    g.const("shape", np.array([4, 4], np.int32))
    g.node("out", "Reshape", ["x", "shape"])
    fail_case("reshape_mismatch", g, "out", "run", {"x": randf(3, 5)}, "cannot reshape")
    g = Graph()
    g.placeholder("x")
    g.const("shape", np.array([1 << 20, 1 << 20, -1], np.int32))
    g.node("out", "Reshape", ["x", "shape"])
    fail_case("reshape_absurd", g, "out", "run", {"x": randf(3)}, "exceeds the limit")


def const_cases():
    # A single listed value is a splat; a short list repeats its last value;
    # no values at all give zeros.
    g = Graph()
    t = tensor_proto(np.zeros((2, 3), np.float32), as_list=True)
    del t.float_val[:]
    t.float_val.append(1.5)
    g.node("out", "Const", value=t, dtype=("type", F32))
    ok_case("const_splat", g, "out", {}, np.full((2, 3), 1.5, np.float32))
    g = Graph()
    t = tensor_proto(np.zeros((5,), np.int32), as_list=True)
    del t.int_val[:]
    t.int_val.extend([4, 7])
    g.node("out", "Const", value=t, dtype=("type", I32))
    ok_case("const_short_list", g, "out", {}, np.array([4, 7, 7, 7, 7], np.int32), 0)
    g = Graph()
    t = tensor_proto(np.zeros((3,), np.float32), as_list=True)
    del t.float_val[:]
    g.node("out", "Const", value=t, dtype=("type", F32))
    ok_case("const_empty_list", g, "out", {}, np.zeros(3, np.float32))
    g = Graph()
    g.const("out", randf(2, 2), as_list=True)
    ok_case("const_list", g, "out", {}, np.array(g.g.node[0].attr["value"].tensor.float_val,
                                                 np.float32).reshape(2, 2))
    g = Graph()
    t = pb.TensorProto()
    t.dtype = F32
    t.tensor_shape.dim.add().size = 1 << 20
    t.tensor_shape.dim.add().size = 1 << 20
    t.float_val.append(1.0)
    g.node("out", "Const", value=t, dtype=("type", F32))
    fail_case("const_absurd", g, "out", "build", {}, "exceeds the limit")
    g = Graph()
    t = tensor_proto(np.zeros((4,), np.float32))
    t.tensor_content = t.tensor_content[:12]
    g.node("out", "Const", value=t, dtype=("type", F32))
    fail_case("const_short_content", g, "out", "build", {}, "holds 12 bytes")
    g = Graph()
    t = pb.TensorProto()
    t.dtype = 9  # int64
    t.tensor_shape.dim.add().size = 1
    g.node("out", "Const", value=t, dtype=("type", 9))
    fail_case("const_int64", g, "out", "build", {}, "data type 9 is not supported")


def pack_concat_cases():
    a, b, c = randf(2, 3), randf(2, 3), randf(2, 3)
    for axis in (0, 1, 2, -1):
        g = Graph()
        g.placeholder("a")
        g.const("b", b)
        g.const("c", c)
        g.node("out", "Pack", ["a", "b", "c"], axis=axis, N=3)
        ok_case("pack_axis%s" % (axis if axis >= 0 else "_minus1"), g, "out", {"a": a}, np.stack([a, b, c], axis=axis))
    g = Graph()
    g.placeholder("a", I32)
    g.const("b", np.array(9, np.int32))
    g.node("out", "Pack", ["a", "b"])  # axis and N omitted
    ok_case("pack_scalars", g, "out", {"a": np.array(-4, np.int32)}, np.array([-4, 9], np.int32), 0)
    for name, axis in (("concat_axis1", 1), ("concat_axis_minus1", -1)):
        d = randf(2, 5)
        g = Graph()
        g.placeholder("a")
        g.const("d", d)
        g.const("axis", np.array(axis, np.int32))
        g.node("out", "ConcatV2", ["a", "d", "axis"], N=2)
        ok_case(name, g, "out", {"a": a}, np.concatenate([a, d], axis=axis))
    e = randf(4, 3)
    g = Graph()
    g.placeholder("a")
    g.const("e", e)
    g.const("axis", np.array(0, np.int32))
    g.node("out", "ConcatV2", ["a", "e", "a", "axis"], N=3)
    ok_case("concat_three", g, "out", {"a": a}, np.concatenate([a, e, a], axis=0))
    g = Graph()
    g.placeholder("a")
    g.const("e", randf(4, 4))
    g.const("axis", np.array(0, np.int32))
    g.node("out", "ConcatV2", ["a", "e", "axis"])
    fail_case("concat_mismatch", g, "out", "run", {"a": a}, "do not concatenate")


def strided_slice_cases():
    x = np.arange(2 * 5 * 6, dtype=np.float32).reshape(2, 5, 6)
    specs = [
        # begin, end, strides, begin_mask, end_mask, ellipsis, new_axis, shrink
        ([0, 1, 2], [2, 4, 6], [1, 1, 2], 0, 0, 0, 0, 0),
        ([1, -1, -1], [0, 0, 0], [-1, -1, -2], 0, 0, 0, 0, 0),
        ([0, 0, 0], [0, 0, 0], [1, 1, 1], 7, 7, 0, 0, 0),
        ([0, 0, 0], [2, 0, 0], [1, -1, -1], 0b110, 0b110, 0, 0, 0),
        ([1, 0], [2, 0], [1, 1], 0, 0b10, 0, 0, 0b01),
        ([0, -1], [0, 0], [1, 1], 0, 0, 0b01, 0, 0b10),
        ([0, 0, 2], [0, 0, 5], [1, 1, 1], 0, 0, 0b01, 0b10, 0),
        ([-100, 2, 100], [100, 3, -100], [1, 1, -1], 0, 0, 0, 0, 0),
        ([0, 0, 0, 0], [1, 0, 3, 2], [1, 1, 1, 1], 0, 0, 0, 0b0010, 0b0001),
        ([3], [1], [1], 0, 0, 0, 0, 0),
        ([-2], [0], [1], 0, 0, 0, 0, 1),
        ([1, 0], [0, 0], [1, 1], 0, 0, 0b10, 0, 0b01),
    ]
    for k, (b, e, s, bm, em, elm, nam, sam) in enumerate(specs):
        g = Graph()
        g.placeholder("x")
        g.const("begin", np.array(b, np.int32))
        g.const("end", np.array(e, np.int32))
        g.const("strides", np.array(s, np.int32))
        g.node("out", "StridedSlice", ["x", "begin", "end", "strides"], begin_mask=bm, end_mask=em,
               ellipsis_mask=elm, new_axis_mask=nam, shrink_axis_mask=sam, Index=("type", I32))
        ok_case("strided_slice_%d" % k, g, "out", {"x": x},
                np.ascontiguousarray(ref_strided_slice(x, b, e, s, bm, em, elm, nam, sam)))
    # int32 shape vector to scalar: the usual way graphs read one dimension
    g = Graph()
    g.placeholder("x")
    g.node("shape", "Shape", ["x"])
    g.const("b", np.array([1], np.int32))
    g.const("e", np.array([2], np.int32))
    g.const("s", np.array([1], np.int32))
    g.node("out", "StridedSlice", ["shape", "b", "e", "s"], shrink_axis_mask=1)
    ok_case("strided_slice_dim", g, "out", {"x": x}, np.array(5, np.int32), 0)
    g = Graph()
    g.placeholder("x")
    g.const("b", np.array([7], np.int32))
    g.const("e", np.array([8], np.int32))
    g.const("s", np.array([1], np.int32))
    g.node("out", "StridedSlice", ["x", "b", "e", "s"], shrink_axis_mask=1)
    fail_case("strided_slice_oob", g, "out", "run", {"x": x}, "slice index 7 of dimension 0 out of bounds")


def conv_pool_cases():
    configs = [
        # input shape, filter (kh, kw, o), strides, dilations, padding
        ((1, 7, 9, 3), (3, 3, 4), (1, 1), (1, 1), "SAME"),
        ((2, 8, 6, 2), (3, 2, 5), (2, 2), (1, 1), "SAME"),
        ((1, 9, 9, 3), (3, 3, 2), (1, 1), (2, 3), "VALID"),
        ((1, 10, 5, 4), (2, 3, 3), (3, 1), (2, 1), "SAME"),
        ((2, 6, 1, 13), (1, 1, 32), (1, 1), (1, 1), "VALID"),
        ((1, 5, 5, 1), (5, 5, 1), (2, 2), (1, 1), "VALID"),
        ((1, 4, 4, 2), (6, 6, 3), (1, 1), (1, 1), "SAME"),
        ((1, 33, 1, 16), (3, 1, 24), (1, 1), (4, 1), "VALID"),
    ]
    for k, (ishape, (kh, kw, o), s, d, pad) in enumerate(configs):
        x = randf(*ishape)
        w = randf(kh, kw, ishape[3], o, scale=0.5)
        g = Graph()
        g.placeholder("x")
        g.const("w", w)
        attrs = dict(strides=[1, s[0], s[1], 1], padding=pad, T=("type", F32))
        if d != (1, 1):
            attrs["dilations"] = [1, d[0], d[1], 1]
        g.node("out", "Conv2D", ["x", "w"], **attrs)
        ok_case("conv2d_%d" % k, g, "out", {"x": x}, ref_conv2d(x, w, s, d, pad), 1e-5)
    g = Graph()
    g.placeholder("x")
    g.const("w", randf(3, 3, 2, 1))
    g.node("out", "Conv2D", ["x", "w"], strides=[1, 1, 1, 1], padding="VALID")
    fail_case("conv2d_channels", g, "out", "run", {"x": randf(1, 4, 4, 3)}, "filter expects 2")
    g = Graph()
    g.placeholder("x")
    g.const("w", randf(3, 3, 2, 1))
    g.node("out", "Conv2D", ["x", "w"], strides=[1, 1, 1, 1], padding="EXPLICIT")
    fail_case("conv2d_explicit", g, "out", "build", {}, "padding 'EXPLICIT' is not supported")
    pools = [((1, 7, 9, 3), (3, 3), (2, 2), "SAME"), ((2, 6, 6, 2), (2, 2), (2, 2), "VALID"),
             ((1, 5, 4, 2), (3, 2), (1, 1), "SAME"), ((1, 8, 1, 4), (4, 1), (3, 1), "SAME")]
    for k, (ishape, ks, st, pad) in enumerate(pools):
        x = randf(*ishape)
        for op in ("AvgPool", "MaxPool"):
            g = Graph()
            g.placeholder("x")
            g.node("out", op, ["x"], ksize=[1, ks[0], ks[1], 1], strides=[1, st[0], st[1], 1], padding=pad)
            ok_case("%s_%d" % (op.lower(), k), g, "out", {"x": x}, ref_pool(x, ks, st, pad, op == "AvgPool"), 1e-6)


def space_batch_cases():
    configs = [
        ((1, 8, 1, 3), [2, 1], [[0, 0], [0, 0]], [[0, 0], [0, 0]]),
        ((2, 7, 5, 2), [3, 2], [[1, 1], [0, 1]], [[1, 1], [0, 1]]),
        ((1, 10, 3), [4], [[0, 2]], [[1, 3]]),
        ((3, 4, 4, 1), [2, 2], [[2, 0], [0, 2]], [[0, 2], [1, 1]]),
    ]
    for k, (ishape, block, pads, crops) in enumerate(configs):
        x = randf(*ishape)
        g = Graph()
        g.placeholder("x")
        g.const("block", np.array(block, np.int32))
        g.const("pads", np.array(pads, np.int32))
        g.node("out", "SpaceToBatchND", ["x", "block", "pads"])
        s2b = ref_space_to_batch(x, block, pads)
        ok_case("space_to_batch_%d" % k, g, "out", {"x": x}, s2b)
        g = Graph()
        g.placeholder("x")
        g.const("block", np.array(block, np.int32))
        g.const("crops", np.array(crops, np.int32))
        g.node("out", "BatchToSpaceND", ["x", "block", "crops"])
        ok_case("batch_to_space_%d" % k, g, "out", {"x": s2b}, ref_batch_to_space(s2b, block, crops))
    g = Graph()
    g.placeholder("x")
    g.const("block", np.array([3, 1], np.int32))
    g.const("pads", np.array([[0, 0], [0, 0]], np.int32))
    g.node("out", "SpaceToBatchND", ["x", "block", "pads"])
    fail_case("space_to_batch_indivisible", g, "out", "run", {"x": randf(1, 8, 1, 1)}, "not a multiple")


def planning_cases():
    x = randf(2, 2)
    # control inputs order execution but carry no data
    g = Graph()
    g.placeholder("x")
    g.const("side", randf(3))
    g.node("out", "Identity", ["x", "^side"])
    ok_case("control_input", g, "out", {"x": x}, x)
    # a node fed from outside is not evaluated, nor are its ancestors
    g = Graph()
    g.node("missing_op", "NoSuchOp", [])
    g.node("x", "Identity", ["missing_op"])
    g.node("out", "Relu", ["x"])
    ok_case("feed_cuts_ancestors", g, "out", {"x": x}, np.maximum(x, 0))
    # ops that the output does not need are never looked at
    g = Graph()
    g.placeholder("x")
    g.node("unused", "NoSuchOp", ["x"])
    g.node("out", "Abs", ["x"])
    ok_case("unused_unknown_op", g, "out", {"x": x}, np.abs(x))
    # Intermediate values read once are reused in place by the next op;
    # values read twice, or read by a later node, must stay intact.
    x3 = randf(2, 3, 4)
    row, scale, bias = randf(4), np.array(1.5, np.float32), randf(4)
    g = Graph()
    g.placeholder("x")
    g.const("row", row)
    g.const("scale", scale)
    g.const("flat", np.array([6, 4], np.int32))
    g.const("bias", bias)
    g.node("abs", "Abs", ["x"])
    g.node("centred", "Sub", ["abs", "row"])
    g.node("scaled", "Mul", ["centred", "scale"])
    g.node("twice", "Add", ["scaled", "scaled"])
    g.node("relu", "Relu", ["twice"])
    g.node("flat2", "Reshape", ["relu", "flat"])
    g.node("biased", "BiasAdd", ["flat2", "bias"])
    g.node("mix", "Sub", ["biased", "flat2"])  # flat2 is read again after BiasAdd
    g.node("out", "Softmax", ["mix"])
    relu = np.maximum(2 * ((np.abs(x3) - row) * scale), 0).reshape(6, 4)
    ok_case("in_place_chain", g, "out", {"x": x3}, ref_softmax((relu + bias) - relu), 1e-6)
    gi = Graph()
    gi.placeholder("x")
    gi.const("one", np.array([1, 1, 1], np.int32))
    gi.node("shape", "Shape", ["x"])
    gi.node("plus", "Add", ["shape", "one"])
    gi.node("out", "Mul", ["plus", "shape"])
    sh = np.array(x3.shape, np.int32)
    ok_case("in_place_ints", gi, "out", {"x": x3}, ((sh + 1) * sh).astype(np.int32), 0)

    g = Graph()
    g.placeholder("x")
    g.node("weird", "FancyOp", ["x"])
    g.node("out", "Abs", ["weird"])
    fail_case("unknown_op", g, "out", "build", {"x": x}, "node 'weird' has op 'FancyOp'")
    g = Graph()
    g.placeholder("x")
    g.node("a", "Add", ["x", "c"])
    g.node("b", "Relu", ["a"])
    g.node("c", "Abs", ["b"])
    g.node("out", "Identity", ["c"])
    fail_case("cycle", g, "out", "build", {"x": x}, "cycle: 'c' -> 'b' -> 'a' -> 'c'")
    g = Graph()
    g.placeholder("x")
    g.node("out", "Abs", ["x:1"])
    fail_case("second_output", g, "out", "build", {"x": x}, "reads output 1 of 'x'")
    g = Graph()
    g.placeholder("x")
    g.placeholder("y")
    g.node("out", "Add", ["x", "y"])
    fail_case("unfed_placeholder", g, "out", "run", {"x": x}, "Placeholder 'y': no value was fed")
    g = Graph()
    g.placeholder("x")
    g.node("out", "Add", ["x"])
    fail_case("wrong_arity", g, "out", "build", {"x": x}, "takes 2 inputs, the graph gives 1")


# --- the keyword-model-shaped graph ------------------------------------------

def keyword_model(rows=82, mfcc=13, layers=((3, 1, 32), (3, 2, 32), (3, 4, 64), (3, 8, 64), (3, 5, 64)),
                  classes=3, name="keyword_model", seed_offset=0):
    """Dilated 1-D convolutions over MFCC rows, as TensorFlow writes them:
    ExpandDims -> SpaceToBatchND -> Conv2D -> BatchToSpaceND -> Squeeze, with
    the padding that makes the time axis a multiple of the dilation computed
    at run time from the tensor's shape, then BiasAdd, an unfused batch
    normalisation (Rsqrt) and Relu; a 1x1 convolution gives the logits."""
    g = Graph()
    g.placeholder("inputs")
    g.const("axis0", np.array(0, np.int32))
    g.node("batched", "ExpandDims", ["inputs", "axis0"])  # [1, T, C]
    g.const("axis2", np.array(2, np.int32))
    g.const("one_i", np.array(1, np.int32))
    g.const("two_i", np.array(2, np.int32))
    g.const("zero_i", np.array(0, np.int32))
    g.const("zeros2", np.array([[0, 0]], np.int32))
    g.const("slice_b", np.array([1], np.int32))
    g.const("slice_e", np.array([2], np.int32))
    g.const("slice_s", np.array([1], np.int32))
    rng = np.random.default_rng(7 + seed_offset)
    x_name, channels = "batched", mfcc
    params = []
    for i, (k, d, o) in enumerate(layers):
        p = "layer%d/" % i
        w = (rng.standard_normal((k, 1, channels, o)) / np.sqrt(k * channels)).astype(np.float32)
        bias = (rng.standard_normal(o) * 0.1).astype(np.float32)
        mean = (rng.standard_normal(o) * 0.1).astype(np.float32)
        var = (rng.uniform(0.5, 1.5, o)).astype(np.float32)
        gamma = (rng.uniform(0.8, 1.2, o)).astype(np.float32)
        beta = (rng.standard_normal(o) * 0.1).astype(np.float32)
        params.append((k, d, w, bias, mean, var, gamma, beta))
        g.node(p + "expand", "ExpandDims", [x_name, "axis2"])  # [1, T, 1, C]
        # time = shape[1]; pad = (d - time % d) % d
        g.node(p + "shape", "Shape", [p + "expand"])
        g.node(p + "time", "StridedSlice", [p + "shape", "slice_b", "slice_e", "slice_s"], shrink_axis_mask=1)
        g.const(p + "rate", np.array(d, np.int32))
        g.node(p + "rem", "FloorMod", [p + "time", p + "rate"])
        g.node(p + "gap", "Sub", [p + "rate", p + "rem"])
        g.node(p + "pad", "FloorMod", [p + "gap", p + "rate"])
        g.node(p + "pad_row", "Pack", [p + "zero_pad", p + "pad"], axis=0, N=2)
        g.node(p + "zero_pad", "Identity", ["zero_i"])
        g.node(p + "pad_row2", "ExpandDims", [p + "pad_row", "axis0"])  # [[0, pad]]
        g.node(p + "paddings", "ConcatV2", [p + "pad_row2", "zeros2", "axis0"], N=2)  # [[0,pad],[0,0]]
        g.const(p + "block", np.array([d, 1], np.int32))
        g.node(p + "s2b", "SpaceToBatchND", [p + "expand", p + "block", p + "paddings"])
        g.const(p + "filter", w)
        g.node(p + "conv", "Conv2D", [p + "s2b", p + "filter"], strides=[1, 1, 1, 1], padding="VALID")
        g.node(p + "b2s", "BatchToSpaceND", [p + "conv", p + "block", p + "paddings"])
        g.node(p + "squeeze", "Squeeze", [p + "b2s"], squeeze_dims=[2])
        g.const(p + "bias", bias)
        g.node(p + "biased", "BiasAdd", [p + "squeeze", p + "bias"])
        g.const(p + "mean", mean)
        g.const(p + "variance", var)
        g.const(p + "gamma", gamma)
        g.const(p + "beta", beta)
        g.const(p + "epsilon", np.array(1e-3, np.float32))
        g.node(p + "var_eps", "Add", [p + "variance", p + "epsilon"])
        g.node(p + "inv_std", "Rsqrt", [p + "var_eps"])
        g.node(p + "scale", "Mul", [p + "inv_std", p + "gamma"])
        g.node(p + "centred", "Sub", [p + "biased", p + "mean"])
        g.node(p + "scaled", "Mul", [p + "centred", p + "scale"])
        g.node(p + "normed", "Add", [p + "scaled", p + "beta"])
        g.node(p + "relu", "Relu", [p + "normed"])
        x_name, channels = p + "relu", o
    wl = (rng.standard_normal((1, 1, channels, classes)) / np.sqrt(channels)).astype(np.float32)
    bl = (rng.standard_normal(classes) * 0.1).astype(np.float32)
    g.node("head/expand", "ExpandDims", [x_name, "axis2"])
    g.const("head/filter", wl)
    g.node("head/conv", "Conv2D", ["head/expand", "head/filter"], strides=[1, 1, 1, 1], padding="SAME")
    g.const("head/bias", bl)
    g.node("head/biased", "BiasAdd", ["head/conv", "head/bias"])
    g.const("head/shape", np.array([-1, classes], np.int32))
    g.node("logits", "Reshape", ["head/biased", "head/shape"])

    def reference(inputs):
        h = inputs.astype(np.float64)
        for (k, d, w, bias, mean, var, gamma, beta) in params:
            t_out = h.shape[0] - (k - 1) * d
            out = np.zeros((t_out, w.shape[3]))
            for j in range(k):
                out += h[j * d:j * d + t_out] @ w[j, 0].astype(np.float64)
            out = out + bias
            out = (out - mean) * (gamma / np.sqrt(var.astype(np.float64) + 1e-3)) + beta
            h = np.maximum(out, 0)
        return (h @ wl[0, 0].astype(np.float64) + bl).astype(np.float32)

    return g, reference


def model_cases():
    g, reference = keyword_model()
    x = randf(82, 13, scale=5)
    expected = reference(x)
    assert expected.shape == (42, 3)
    ok_case("keyword_model", g, "logits", {"inputs": x}, expected, 1e-4)
    # The same graph over another length: the run-time padding follows.
    x = randf(97, 13, scale=5)
    ok_case("keyword_model_97", g, "logits", {"inputs": x}, reference(x), 1e-4)
    # The first window of torchaudio's MFCC of a one-second signal: the
    # universal detector's end-to-end test runs that signal through the
    # function interface and checks its confidences against these logits.
    x = golden_mfcc_rows("default_tones_one_second")[:82]
    ok_case("keyword_model_golden_window", g, "logits", {"inputs": x}, reference(x), 1e-4)


def golden_mfcc_rows(name):
    """The MFCC rows of a golden file of tools/mfcc-golden (torchaudio's)."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "mfcc-golden", "golden",
                        name + ".txt")
    with open(path) as f:
        lines = f.read().splitlines()
    n = int(lines[1].split()[1])
    rows = int(lines[2 + n].split()[1])
    return np.array([[float(v) for v in line.split()] for line in lines[3 + n:3 + n + rows]], np.float32)


def main():
    os.makedirs(OUT, exist_ok=True)
    binary_cases()
    unary_cases()
    bias_softmax_cases()
    shape_cases()
    const_cases()
    pack_concat_cases()
    strided_slice_cases()
    conv_pool_cases()
    space_batch_cases()
    planning_cases()
    model_cases()
    with open(os.path.join(OUT, "cases.txt"), "w") as f:
        f.write("\n".join(CASES) + "\n")


if __name__ == "__main__":
    main()
